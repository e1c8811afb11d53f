// What every format's reader promises through EvFileReader: spans,
// sequential reads, triggers, independence of readers, reuse of results.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "event_file_test_support.h"
#include "quorvel/file_reader.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

// The events are drawn inside this size, the file is written with it, and the reader must report
// it back.
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// What a test compares the reader with. When the file is written in another order, SetUp keeps
// that order apart and leaves the expected one here.
struct Recording {
    std::vector<EventRecord> events;  // as the reader must give them: in time order
    std::vector<TriggerRecord> triggers;
};

// A file of each format; DAT, text and AEDAT 4 also with their events in
// another order than time (as exports sorted by pixel are).
struct FileKind {
    Format format;
    // Left false, the file holds its events in time order, so FileKind{Format::Evt3} is the plain
    // case.
    bool shuffled = false;
};

// Test names must be unique within a suite, so the two files of one format become, for example, a
// plain name and the same name with Shuffled after it.
std::string kindName(const FileKind& kind) { return std::string(formatName(kind.format)) + (kind.shuffled ? "Shuffled" : ""); }

// The same seed gives the same recording, so a failure can be repeated. A format without triggers
// gets an empty trigger list, and the trigger checks then expect no callback at all.
Recording makeRecording(Format format, std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    Recording r;
    // Gaps of up to 0.3 s, so that reads of microseconds stay quick.
    r.events = randomRecording(rng, count, kWidth, kHeight, 1'000'003, 300'000);
    if (hasTriggers(format)) {
        for (std::size_t i = 0; i < 50; ++i) {
            // A trigger borrows the time of a random event, so it cannot lie outside the span from
            // the first event to the last, and slicing that span must deliver every one.
            const auto& e = r.events[rng() % r.events.size()];
            r.triggers.push_back(triggerRecord(e.timestampUs, static_cast<unsigned>(i % triggerChannels(format)),
                                               static_cast<unsigned>(i & 1)));
        }
        // The times were drawn in random order, while delivery is compared index by index. The
        // sort is stable, so triggers of equal time stay in the order they were made.
        std::stable_sort(r.triggers.begin(), r.triggers.end(),
                         [](const auto& a, const auto& b) { return a.timestampUs < b.timestampUs; });
    }
    return r;
}

// The plain answer that reads are checked against: a scan of all events for start <= t < end. It
// keeps the order of its input, so a comparison also checks the order of events, and an empty span
// gives an empty list.
std::vector<Event> inSpan(const std::vector<EventRecord>& all, std::uint64_t start, std::uint64_t end) {
    std::vector<Event> out;
    for (const auto& e : all) {
        if (e.timestampUs >= start && e.timestampUs < end) out.emplace_back(e.timestampUs, e.x, e.y, e.polarity);
    }
    return out;
}

class EventFileReader : public ::testing::TestWithParam<FileKind> {
protected:
    void SetUp() override {
        const FileKind kind = GetParam();
        // The seed depends on the format alone, so the shuffled and the ordered file of one format
        // start from the same events.
        recording_ = makeRecording(kind.format, 150'000, 11 + static_cast<int>(kind.format));
        // The order that goes into the file; recording_.events stays the order expected back.
        std::vector<EventRecord> inFile = recording_.events;
        if (kind.shuffled) {
            // Sorted by row, then column: the order of an export by pixel.
            // The reader gives them back in time order, and in this order
            // among equal times.
            std::stable_sort(inFile.begin(), inFile.end(), [](const auto& a, const auto& b) {
                return std::tie(a.y, a.x) < std::tie(b.y, b.x);
            });
            // The time sort has to start from the file's order, not from the original one. Two
            // events at the same time, one in row 3 and one in row 1, are expected with row 1
            // first, because the file holds them so.
            recording_.events = inFile;
            std::stable_sort(recording_.events.begin(), recording_.events.end(),
                             [](const auto& a, const auto& b) { return a.timestampUs < b.timestampUs; });
        }
        // The name has no suffix, so it tells the reader nothing about the format.
        path_ = dir_.file("recording");
        writeEventFile(kind.format, path_, inFile, recording_.triggers, kWidth, kHeight);
        reader_ = EvFileReader::createFileReader(path_);
        // A fatal failure here keeps the test body from running, so the tests can use reader_
        // without checking it.
        ASSERT_TRUE(reader_);
        reader_->getStartTimestamp(start_);
        reader_->getEndTimestamp(end_);
    }

    // Members are destroyed in reverse order, so the reader is gone before the directory object it
    // reads from.
    ScratchDir dir_;
    std::string path_;
    Recording recording_;
    std::unique_ptr<EvFileReader> reader_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
};

TEST_P(EventFileReader, DescribesTheFile) {
    std::uint64_t count = 0;
    ASSERT_TRUE(reader_->getEventCount(count));
    EXPECT_EQ(count, recording_.events.size());
    EXPECT_EQ(start_, recording_.events.front().timestampUs);
    // The end is exclusive: one past the last event, so that a read of end_ - start_ from start_
    // includes that event.
    EXPECT_EQ(end_, recording_.events.back().timestampUs + 1);
    EXPECT_EQ(reader_->getWidth(), kWidth);
    EXPECT_EQ(reader_->getHeight(), kHeight);
    EXPECT_TRUE(reader_->isOpen());
    EXPECT_EQ(reader_->currentTimestamp(), start_);
}

TEST_P(EventFileReader, ReadRangeEqualsAFilterOfAllEvents) {
    std::mt19937_64 rng(5);
    const std::uint64_t span = end_ - start_;
    // The edges: the whole file, more than the file, the first and the last microsecond, and three
    // spans that must come back empty (after the end, before the start, of length zero).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans = {
        {start_, span}, {0, end_ + 100}, {start_, 1}, {end_ - 1, 1}, {end_, 1000}, {0, start_}, {start_ + span / 2, 0}};
    for (int i = 0; i < 150; ++i) {
        // Starts reach from 500 us before the first event to 499 us past end_, so some spans hang
        // over either end of the file.
        const std::uint64_t from = start_ + rng() % (span + 1000) - 500;
        const std::uint64_t lengths[] = {1, 64, 4096, 33'333, 1'000'000, span / 3};
        spans.emplace_back(from, lengths[rng() % 6] + rng() % 100);
    }
    // Short spans from where events are, so that some start inside the
    // time word's period that a checkpoint falls into.
    for (int i = 0; i < 600; ++i) {
        const auto& e = recording_.events[rng() % recording_.events.size()];
        // Starts up to 79 us before an event. The minimum keeps the unsigned subtraction from
        // wrapping below zero.
        spans.emplace_back(e.timestampUs - std::min<std::uint64_t>(e.timestampUs, rng() % 80), 1 + rng() % 3000);
    }
    for (const auto& [from, length] : spans) {
        SCOPED_TRACE(::testing::Message() << "span " << from << " + " << length);
        const auto got = reader_->readRange(from, length);
        ASSERT_TRUE(got);
        ASSERT_EQ(asTuples(*got), inSpan(recording_.events, from, from + length));
    }
}

TEST_P(EventFileReader, ReadNextSlicesTheFileExactlyAndDeliversTriggersWhereTheyAre) {
    struct Seen {
        Trigger trigger;
        std::uint64_t sliceStart, sliceEnd;
    };
    std::vector<Seen> seen;
    // The callback captures these by reference, so they must be set before each readNext for a
    // trigger to be recorded with the slice that delivered it.
    std::uint64_t sliceStart = 0, sliceEnd = 0;
    const auto caller = std::this_thread::get_id();
    const int id = reader_->addTriggerCallback([&](const TriggerRecord& t) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen.push_back({{t.timestampUs, t.id, t.polarity}, sliceStart, sliceEnd});
    });
    // Another callback, removed: it must not be called.
    const int removed = reader_->addTriggerCallback([](const TriggerRecord&) { ADD_FAILURE() << "removed callback"; });
    EXPECT_NE(id, 0);
    EXPECT_NE(removed, id);
    reader_->removeTriggerCallback(removed);

    // readRange calls no callback.
    reader_->readRange(start_, end_ - start_);
    EXPECT_TRUE(seen.empty());

    std::mt19937_64 rng(9);
    std::vector<Event> events;
    ASSERT_TRUE(reader_->seek(0));
    EXPECT_EQ(reader_->currentTimestamp(), start_);
    while (!reader_->atEnd()) {
        const std::uint64_t durations[] = {1, 33'333, 250'000, 7};
        const std::uint64_t d = durations[rng() % 4];
        sliceStart = reader_->currentTimestamp();
        // The last slice is cut at end_: with 100 us left, a read of 250,000 us must advance the
        // position by 100 only.
        sliceEnd = sliceStart + std::min(d, end_ - sliceStart);
        const auto got = reader_->readNext(d);
        ASSERT_TRUE(got);
        ASSERT_EQ(reader_->currentTimestamp(), sliceEnd);
        for (const auto& e : *got) {
            ASSERT_GE(e.timestampUs, sliceStart);
            ASSERT_LT(e.timestampUs, sliceEnd);
        }
        const auto tuples = asTuples(*got);
        events.insert(events.end(), tuples.begin(), tuples.end());
    }
    EXPECT_EQ(reader_->currentTimestamp(), end_);
    // A read at the end gives an empty list, not a null pointer, and leaves the position where it
    // is.
    EXPECT_TRUE(reader_->readNext(1000)->empty());
    EXPECT_EQ(reader_->currentTimestamp(), end_);
    // The joined slices equal the whole recording, so no event was lost or given twice where two
    // slices meet.
    EXPECT_TRUE(events == asTuples(recording_.events));

    ASSERT_EQ(seen.size(), recording_.triggers.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& t = recording_.triggers[i];
        EXPECT_EQ(seen[i].trigger, Trigger(t.timestampUs, t.id, t.polarity));
        EXPECT_GE(std::get<0>(seen[i].trigger), seen[i].sliceStart);
        EXPECT_LT(std::get<0>(seen[i].trigger), seen[i].sliceEnd);
    }
    reader_->removeTriggerCallback(id);
}

TEST_P(EventFileReader, SeekClampsToTheFile) {
    reader_->seek(end_ + 1'000'000);
    EXPECT_EQ(reader_->currentTimestamp(), end_);
    EXPECT_TRUE(reader_->atEnd());
    reader_->seek(start_ + 10);
    EXPECT_EQ(reader_->currentTimestamp(), start_ + 10);
    EXPECT_FALSE(reader_->atEnd());
    const auto next = reader_->readNext(50'000);
    EXPECT_EQ(asTuples(*next), inSpan(recording_.events, start_ + 10, start_ + 50'010));
}

TEST_P(EventFileReader, ReusesAResultOnlyOnceTheCallerHasReleasedIt) {
    // The handle is held across the next read, which therefore may not write into this list.
    auto first = reader_->readRange(start_, 100'000);
    const auto* storage = first.get();
    const auto copy = *first;
    auto second = reader_->readRange(start_ + 100'000, 100'000);
    EXPECT_NE(second.get(), storage);
    EXPECT_EQ(asTuples(*first), asTuples(copy));  // untouched while held
    const auto* released = second.get();
    first.reset();
    // Both lists are free now. The next read is expected to take the one used last, second's,
    // rather than first's.
    second.reset();
    auto third = reader_->readRange(start_, 100'000);
    EXPECT_EQ(third.get(), released);
    EXPECT_EQ(asTuples(*third), asTuples(copy));
}

TEST_P(EventFileReader, TwoReadersOfOneFileInTwoThreadsAreIndependent) {
    auto other = EvFileReader::createFileReader(path_);
    ASSERT_TRUE(other);
    // The threads share only the fixture's recording and span, which neither changes. Each has its
    // own reader and its own flag, and the flags are read after both joins.
    auto work = [this](EvFileReader& reader, std::uint64_t seed, bool& ok) {
        std::mt19937_64 rng(seed);
        ok = true;
        reader.seek(start_);
        for (int i = 0; i < 60 && ok; ++i) {
            const std::uint64_t from = start_ + rng() % (end_ - start_);
            const auto got = reader.readRange(from, 40'000);
            ok = asTuples(*got) == inSpan(recording_.events, from, from + 40'000);
            const std::uint64_t at = reader.currentTimestamp();
            const auto next = reader.readNext(20'000);
            ok = ok && asTuples(*next) == inSpan(recording_.events, at, at + 20'000);
        }
    };
    bool okA = false, okB = false;
    std::thread a(work, std::ref(*reader_), 1, std::ref(okA));
    std::thread b(work, std::ref(*other), 2, std::ref(okB));
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

// Reads in any order, of any length, each starting anywhere (some where an
// earlier one stopped, as sequential reading does): each holds exactly the
// events of its span. Reads go on from where the previous one stopped, so
// a mistake in where that is shows here.
TEST_P(EventFileReader, ReadsInAnyOrderHoldExactlyTheirSpans) {
    std::mt19937_64 rng(41);
    std::uint64_t next = start_;
    for (int i = 0; i < 3000; ++i) {
        // Lengths just below, at and just above 64 and 4096 are among them, where a mistake of one
        // would show.
        const std::uint64_t lengths[] = {1, 2, 63, 64, 65, 4095, 4096, 4097, 33'333, 300'000};
        const std::uint64_t length = lengths[rng() % 10];
        std::uint64_t from = next;
        switch (rng() % 4) {
        case 0: from = start_ + rng() % (end_ - start_); break;                   // anywhere
        case 1: from = next - std::min<std::uint64_t>(next, rng() % 70); break;  // a little before
        default: break;                                                           // where the last one ended
        }
        SCOPED_TRACE(::testing::Message() << "read " << i << ": " << from << " + " << length);
        const bool sequential = rng() % 2 == 0;
        std::shared_ptr<const EvFileReader::EventList> got;
        if (sequential) {
            reader_->seek(from);
            // Seeking clamps, so the expected span must start from the real position. With from 50
            // us before start_ and a length of 64, readNext covers start_ to start_ + 64, not
            // start_ + 14.
            from = reader_->currentTimestamp();
            got = reader_->readNext(length);
        } else {
            got = reader_->readRange(from, length);
        }
        ASSERT_TRUE(got);
        ASSERT_EQ(asTuples(*got), inSpan(recording_.events, from, from + length));
        // This may lie past end_, where reads must be empty; the case that starts anywhere brings
        // later reads back into the file.
        next = from + length;
    }
}

// Each entry runs every test of the fixture. Dat, Text, Aedat4 and Hdf5 come twice, ordered and
// shuffled.
INSTANTIATE_TEST_SUITE_P(Formats, EventFileReader,
                         ::testing::Values(FileKind{Format::Evt3}, FileKind{Format::Evt2}, FileKind{Format::Dat},
                                           FileKind{Format::Text}, FileKind{Format::Dat, true},
                                           FileKind{Format::Text, true}, FileKind{Format::Evt21},
                                           FileKind{Format::Aedat4}, FileKind{Format::Aedat4, true},
                                           FileKind{Format::Hdf5}, FileKind{Format::Hdf5, true}),
                         [](const auto& info) { return kindName(info.param); });

}  // namespace
}  // namespace quorvel
