// The recordings that other tools wrote, read through createFileReader and
// held against the facts that readers written apart from ours established
// (real_recordings.h): size, counts, first and last event, triggers, the
// source projects' sums where they give them, and the format named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "quorvel/file_report.h"
#include "real_recordings.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

// Each row of the table becomes a test of its own, so one recording that fails leaves the results
// of the others visible.
class RealRecordingFile : public ::testing::TestWithParam<RealRecording> {};

TEST_P(RealRecordingFile, ReadsWithTheFactsOtherReadersFound) {
    const RealRecording& facts = GetParam();
    const auto dir = realRecordingsDir();
    // A QUORVEL_REAL_RECORDINGS that names no folder also ends here, because realRecordingsDir
    // does not go on to search beside the repository then.
    if (!dir) GTEST_SKIP() << realRecordingsAbsence();
    const std::string path = (*dir / facts.file).string();
    FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << facts.file << ": " << opening.refusal;
    EvFileReader& reader = *opening.reader;

    std::uint64_t start = 0, end = 0, count = 0;
    ASSERT_TRUE(reader.getStartTimestamp(start));
    ASSERT_TRUE(reader.getEndTimestamp(end));
    ASSERT_TRUE(reader.getEventCount(count));
    EXPECT_EQ(reader.getWidth(), facts.width);
    EXPECT_EQ(reader.getHeight(), facts.height);
    EXPECT_EQ(count, facts.events);
    // The span covers the triggers too.
    std::uint64_t first = facts.firstUs, last = facts.lastUs;
    // A trigger outside the events widens the span: with events from 100 to 200 and a trigger at
    // 250, last becomes 250 and the end expected below is 251.
    for (const RealTrigger& t : facts.triggers) first = std::min(first, t.t), last = std::max(last, t.t);
    EXPECT_EQ(start, first);
    EXPECT_EQ(end, last + 1);

    // The end lies one past the last timestamp, so the length end - start takes in the last
    // microsecond too.
    const auto events = reader.readRange(start, end - start);
    ASSERT_TRUE(events);
    // Stops the test on a wrong count. A row needs at least one event, since front() and back()
    // below are undefined on an empty vector.
    ASSERT_EQ(events->size(), facts.events);
    std::uint64_t on = 0, lowest = ~std::uint64_t{0}, highest = 0;
    EventSums sums;
    for (const EventRecord& e : *events) {
        on += e.polarity;
        lowest = std::min(lowest, e.timestampUs);
        highest = std::max(highest, e.timestampUs);
        // An event at 5 us with a remainder of 7 adds 5007. The unsigned sum wraps, as the table's
        // value does.
        sums.timeNs += e.timestampUs * 1000 + (facts.sums ? facts.sums->timeNsRemainder : 0);  // modulo 2^64
        sums.x += e.x;
        sums.y += e.y;
    }
    EXPECT_EQ(on, facts.onEvents);
    EXPECT_EQ(events->front().timestampUs, facts.firstUs);
    EXPECT_EQ(events->back().timestampUs, facts.lastUs);
    // The front and back checks alone would miss an event in the middle whose time lies outside
    // the two.
    EXPECT_EQ(lowest, facts.firstUs);
    EXPECT_EQ(highest, facts.lastUs);
    // The sums catch wrong values between the first and last event, which the counts and bounds
    // cannot show.
    if (facts.sums) {
        EXPECT_EQ(sums.timeNs, facts.sums->timeNs);
        EXPECT_EQ(sums.x, facts.sums->x);
        EXPECT_EQ(sums.y, facts.sums->y);
    }

    const FileContents contents = readEverything(reader);
    std::vector<Trigger> expected;
    for (const RealTrigger& t : facts.triggers) expected.emplace_back(t.t, t.channel, t.value);
    // Vectors compare in order, so a row must list its triggers in the order the reader gives
    // them.
    EXPECT_EQ(contents.triggers, expected);

    const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->fileFormat().name, facts.format);
    EXPECT_EQ(report->fileFormat().absoluteTime, facts.absoluteTime);
    // What other tools wrote is what a clean file is.
    EXPECT_TRUE(report->readStatistics().clean());

    // And every promise of the interface holds on it.
    EXPECT_EQ(exerciseFileReader(reader, 17), "");
}

INSTANTIATE_TEST_SUITE_P(Files, RealRecordingFile, ::testing::ValuesIn(realRecordings()), [](const auto& info) {
    std::string name = info.param.file;
    // Test names may hold only letters, digits and underscores: "a-b.raw" becomes "a_b_raw". Files
    // that differ only in punctuation would get the same name, which GoogleTest rejects.
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

TEST(RealRecordingFolder, EveryFileHasARowOrAReasonWhyNoReaderTakesIt) {
    const auto dir = realRecordingsDir();
    if (!dir) GTEST_SKIP() << realRecordingsAbsence();
    std::set<std::string> known;
    for (const auto& row : realRecordings()) known.insert(row.file);
    for (const auto& row : unreadRecordings()) {
        // insert reports false for a name already in the set, so this also catches a file listed
        // twice as unread.
        EXPECT_TRUE(known.insert(row.file).second) << row.file << " is both read and not";
        // Still unread: no reader of ours takes it.
        const FileOpening opening = openFileReader((*dir / row.file).string());
        EXPECT_FALSE(opening.reader) << row.file << " opens: give it a row of facts (" << row.reason << ")";
    }
    // Looks at direct entries only; a subfolder counts as one entry and needs a row or reason
    // under its own name.
    for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "FACTS.md") continue;
        EXPECT_TRUE(known.count(name) != 0) << name << " has neither a row of facts nor a reason";
    }
}

}  // namespace
}  // namespace quorvel
