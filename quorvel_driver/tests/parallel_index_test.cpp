// The opening pass on several threads: whatever a file holds (dense or
// sparse data, wraps of the time counter, damage, garbage, lines of any
// length, times out of order), the index it makes is the one a single
// thread makes: every checkpoint with its decoder state, counts and bounds,
// and the totals, span, size and order. The stretches are made as small as
// a chunk or a few, so that a small file has many joins, wherever its data
// puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zstd.h>

#include "aedat4_codec.h"
#include "event_file_test_support.h"
#include "files/aedat4_file_reader.h"
#include "files/indexed_file_reader.h"
#include "files/reader_factories.h"
#include "formats/aedat2_decoder.h"
#include "formats/aedat31_decoder.h"
#include "formats/dat_decoder.h"
#include "formats/event_stream_decoder.h"
#include "formats/evt21_decoder.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/text_decoder.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using Bytes = std::vector<std::uint8_t>;

// The "# width=640 height=480" line in textWithLongLines spells these two numbers out, so a change
// here has to be made there too.
constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// The arguments go in the order threads, least chunks to a stretch, stretches per thread. All
// three are plain numbers, so a swapped pair compiles and quietly tests another split; plan(1, 1,
// 1) is the single-threaded reference.
IndexPassPlan plan(unsigned threads, std::size_t minStretchChunks, std::size_t stretchesPerThread) {
    IndexPassPlan p;
    p.threads = threads;
    p.minStretchChunks = minStretchChunks;
    p.stretchesPerThread = stretchesPerThread;
    return p;
}

// A factory of its own per reader, so that no reader shares another's index.
std::unique_ptr<EvFileReader> openWith(Format format, const std::string& path, const IndexPassPlan& pass) {
    // The switch has no default, so a compiler that warns of unhandled enumerators points here
    // when a format is added. A format without a one-stream pass ends in the empty pointer below,
    // which the tests catch with ASSERT_TRUE before they use the reader.
    switch (format) {
    case Format::Evt3: return makeEvt3ReaderFactory(pass)->tryOpen(path);
    case Format::Evt2: return makeEvt2ReaderFactory(pass)->tryOpen(path);
    case Format::Dat: return makeDatReaderFactory({}, pass)->tryOpen(path);
    case Format::Text: return makeTextReaderFactory({}, pass)->tryOpen(path);
    case Format::Evt21: return makeEvt21ReaderFactory(pass)->tryOpen(path);
    case Format::Aedat4:  // packets, not one stream: its reader makes no such pass
    case Format::Hdf5: break;  // read through libhdf5, one caller at a time
    case Format::Aedat2: return makeAedat2ReaderFactory({}, pass)->tryOpen(path);
    case Format::Aedat31: return makeAedat31ReaderFactory({}, pass)->tryOpen(path);
    case Format::EventStream: return makeEventStreamReaderFactory(pass)->tryOpen(path);
    }
    return {};
}

// Decoder must be the one the reader was built on. The casts are to references, so a wrong pairing
// throws std::bad_cast and fails the test instead of comparing unrelated memory.
template <class Decoder>
void expectSameIndex(const EvFileReader& oneReader, const EvFileReader& manyReader) {
    const auto& one = dynamic_cast<const IndexedFileReader<Decoder>&>(oneReader).fileIndex();
    const auto& many = dynamic_cast<const IndexedFileReader<Decoder>&>(manyReader).fileIndex();
    // These two checks keep the rest from passing for nothing: if a file were too small to split,
    // or the reference were split as well, equal indexes would say nothing about joins.
    EXPECT_EQ(one.stretches, 1u);
    EXPECT_GT(many.stretches, 1u) << "the pass ran on one thread";
    EXPECT_EQ(many.dataEnd, one.dataEnd);
    EXPECT_EQ(many.events, one.events);
    EXPECT_EQ(many.items, one.items);
    EXPECT_EQ(many.start, one.start);
    EXPECT_EQ(many.end, one.end);
    EXPECT_EQ(many.width, one.width);
    EXPECT_EQ(many.height, one.height);
    EXPECT_EQ(many.outOfOrder, one.outOfOrder);
    // Only whether a time-sorted copy exists is compared here. What the readers give out, event by
    // event, is compared by the test itself through readEverything.
    EXPECT_EQ(many.sorted != nullptr, one.sorted != nullptr);
    EXPECT_EQ(many.triggers != nullptr, one.triggers != nullptr);
    // Either pointer may be null, so the sizes are read only when both are set; a null on one side
    // alone has already failed the check above.
    if (many.triggers && one.triggers) {
        EXPECT_EQ(many.triggers->size(), one.triggers->size());
    }
    // What the pass met of damage, place by place.
    EXPECT_EQ(many.statistics.damagedBytes, one.statistics.damagedBytes);
    EXPECT_EQ(many.statistics.droppedEvents, one.statistics.droppedEvents);
    EXPECT_EQ(many.statistics.truncated, one.statistics.truncated);
    // The loop below indexes both lists by the length of one, so unequal lengths must end the
    // function here. ASSERT leaves only this function: the calling test still goes on to compare
    // events and triggers.
    ASSERT_EQ(many.statistics.notes.size(), one.statistics.notes.size());
    for (std::size_t i = 0; i < one.statistics.notes.size(); ++i) {
        const auto& a = one.statistics.notes[i];
        const auto& b = many.statistics.notes[i];
        // EXPECT rather than ASSERT, so that each differing note is reported; the run of them
        // shows where a join went wrong.
        EXPECT_TRUE(a.kind == b.kind && a.offset == b.offset && a.timestampUs == b.timestampUs && a.amount == b.amount)
            << "note " << i << " at " << a.offset << " / " << b.offset << ", time " << a.timestampUs << " / "
            << b.timestampUs << ", amount " << a.amount << " / " << b.amount;
    }
    // As with the notes, equal counts are a precondition of the loop, which reads both lists at
    // the same index.
    ASSERT_EQ(many.chunks.size(), one.chunks.size());
    for (std::size_t i = 0; i < one.chunks.size(); ++i) {
        const auto& a = one.chunks[i];
        const auto& b = many.chunks[i];
        // The decoder state is part of the comparison, since decoding can be taken up again from a
        // checkpoint: a state wrong in one field may give right counts here and wrong events
        // later.
        const bool same = a.offset == b.offset && a.state == b.state && a.items == b.items && a.triggers == b.triggers &&
                          a.minTime == b.minTime &&
                          a.maxTime == b.maxTime && a.maxTimeSoFar == b.maxTimeSoFar &&
                          a.minTimeFromHere == b.minTimeFromHere;
        // ASSERT stops at the first checkpoint that differs. Once a join is wrong, the checkpoints
        // after it tend to differ as well, and the first one is where to look.
        ASSERT_TRUE(same) << "checkpoint " << i << " of " << one.chunks.size() << " at offset " << a.offset
                          << " (other: " << b.offset << "), items " << a.items << " / " << b.items << ", times ["
                          << a.minTime << ", " << a.maxTime << "] / [" << b.minTime << ", " << b.maxTime << "]";
    }
}

// Turns the run-time format into the decoder type the template needs. The explicit template
// argument in each call picks the template above and not this overload, which would otherwise call
// itself. FAIL returns from the function, so the case labels after it are not run into.
void expectSameIndex(Format format, const EvFileReader& one, const EvFileReader& many) {
    switch (format) {
    case Format::Evt3: return expectSameIndex<Evt3Decoder>(one, many);
    case Format::Evt2: return expectSameIndex<Evt2Decoder>(one, many);
    case Format::Dat: return expectSameIndex<DatDecoder>(one, many);
    case Format::Text: return expectSameIndex<TextDecoder>(one, many);
    case Format::Evt21: return expectSameIndex<Evt21Decoder>(one, many);
    case Format::Aedat4:
    case Format::Hdf5: FAIL() << "not a one-stream format";
    case Format::Aedat2: return expectSameIndex<Aedat2Decoder>(one, many);
    case Format::Aedat31: return expectSameIndex<Aedat31Decoder>(one, many);
    case Format::EventStream: return expectSameIndex<EventStreamDecoder>(one, many);
    }
}

// Each trigger takes the time of an event drawn at random, so triggers share times with events.
// The events may be in any order but must not be empty, as the draw is a remainder by their count.
// Ids go round 0, 1, 2.
std::vector<TriggerRecord> triggersAt(std::mt19937_64& rng, const std::vector<EventRecord>& events, std::size_t count) {
    std::vector<TriggerRecord> triggers;
    for (std::size_t i = 0; i < count; ++i) {
        triggers.push_back(triggerRecord(events[rng() % events.size()].timestampUs, static_cast<unsigned>(i % 3),
                                         static_cast<unsigned>(rng() & 1)));
    }
    // The draws come in no order of time, so they are sorted before encoding; the stable sort
    // keeps triggers of equal time in the order they were made.
    std::stable_sort(triggers.begin(), triggers.end(), [](const auto& a, const auto& b) { return a.timestampUs < b.timestampUs; });
    return triggers;
}

// A recording with triggers, written by the codec.
std::function<Bytes(std::mt19937_64&)> recording(Format format, std::size_t count, std::uint64_t firstTime,
                                                  std::uint64_t maxGapUs) {
    // Captured by value, because the returned function runs long after the arguments are gone: the
    // suite's table is built first and the file is made inside the test. One trigger is made per
    // 50 events, 5000 for 250'000, and none for a format that cannot hold them.
    return [=](std::mt19937_64& rng) {
        const auto events = randomRecording(rng, count, kWidth, kHeight, firstTime, maxGapUs);
        const auto triggers = hasTriggers(format) ? triggersAt(rng, events, count / 50) : std::vector<TriggerRecord>{};
        return encodeEventFile(format, events, triggers, kWidth, kHeight);
    };
}

// `make`'s file with one word in `every` after the header replaced by
// random bits: times going back a little or far, rows and columns outside
// the sensor, words of unknown types.
std::function<Bytes(std::mt19937_64&)> damaged(Format format, std::function<Bytes(std::mt19937_64&)> make,
                                               std::size_t wordBytes, std::size_t every) {
    // `make` is copied into the returned function along with the numbers, so the pair can be
    // called at any later time.
    return [=](std::mt19937_64& rng) {
        Bytes bytes = make(rng);
        // The header is left whole so that the file is still opened as its format. Its length
        // comes from headerOf with the same sensor size, so this fits only files whose maker
        // writes that very header.
        const std::size_t header = headerOf(format, kWidth, kHeight).size();
        // Steps by whole words from the end of the header, so that damage replaces single words
        // and does not shift those after them. An incomplete word at the end is left as it is:
        // with 4-byte words and 10 bytes of data, the words at 0 and 4 are candidates and the last
        // 2 bytes are not.
        for (std::size_t at = header; at + wordBytes <= bytes.size(); at += wordBytes) {
            if (rng() % every != 0) continue;
            for (std::size_t i = 0; i < wordBytes; ++i) bytes[at + i] = static_cast<std::uint8_t>(rng());
        }
        return bytes;
    };
}

// `size` is that of the whole file, header included, so 400'000 gives slightly fewer random bytes
// than that.
std::function<Bytes(std::mt19937_64&)> randomBytesAfterHeader(Format format, std::size_t size) {
    return [=](std::mt19937_64& rng) {
        Bytes bytes = headerOf(format, kWidth, kHeight);
        while (bytes.size() < size) bytes.push_back(static_cast<std::uint8_t>(rng()));
        return bytes;
    };
}

Bytes evt3Keeping(std::mt19937_64& rng) {
    // TIME_HIGH every unit as a camera streams, and TIME_LOW only when it
    // changes: a stretch may begin far from any TIME_LOW.
    const auto events = randomRecording(rng, 150'000, kWidth, kHeight, 3'000'000, 200'000);
    // With these options the value of TIME_LOW at a stretch's start may have been set many chunks
    // before, so it has to come from the stretch in front and cannot be found by reading on a
    // little.
    test_codec::evt3::Options options;
    options.vectors = true;
    options.keepAliveUnits = 1;
    options.timeLowAfterTimeHigh = false;
    return test_codec::evt3::encode(kWidth, kHeight, codecEvents(events), codecTriggers(triggersAt(rng, events, 500)), options);
}

// Only the last stretch can meet the incomplete word, yet the truncated flag and the end of the
// data belong to the whole index; both are compared with the single-threaded pass.
Bytes evt3CutOff(std::mt19937_64& rng) {
    const auto events = randomRecording(rng, 100'000, kWidth, kHeight, 0, 5000);
    test_codec::evt3::Options options;
    options.cutOffLastWord = true;
    return test_codec::evt3::encode(kWidth, kHeight, codecEvents(events), {}, options);
}

Bytes evt2CutOff(std::mt19937_64& rng) {
    const auto events = randomRecording(rng, 100'000, kWidth, kHeight, 0, 5000);
    test_codec::evt2::Options options;
    options.cutOffLastWord = true;
    return test_codec::evt2::encode(kWidth, kHeight, codecEvents(events), {}, options);
}

Bytes evt21CutOff(std::mt19937_64& rng) {
    const auto events = randomRecording(rng, 100'000, kWidth, kHeight, 0, 5000);
    test_codec::evt21::Options options;
    options.cutOffLastWord = true;
    return test_codec::evt21::encode(kWidth, kHeight, codecEvents(events), {}, options);
}

// DAT's encoder takes no triggers, so this file holds change events alone, with the last record
// incomplete.
Bytes datCutOff(std::mt19937_64& rng) {
    const auto events = randomRecording(rng, 60'000, kWidth, kHeight, 0, 5000);
    test_codec::dat::Options options;
    options.cutOffLastRecord = true;
    return test_codec::dat::encode(kWidth, kHeight, codecEvents(events), options);
}

// Chunks of three kinds, over and over: one with an event at the end of a
// TIME_HIGH's span; one that repeats that TIME_HIGH and TIME_LOW and a row,
// but holds no event; one whose first event comes back to the start of the
// span (damage: dropped, as it is before the event given out last). A count
// begun at the second kind agrees with the one from the start in every
// field but the time of that last event, which decides about the third.
Bytes evt3ADropDecidedByTheLastEvent(std::mt19937_64&) {
    namespace e3 = test_codec::evt3;
    // An EVT3 word is 16 bits, so a chunk holds half as many words as bytes.
    constexpr std::size_t kChunkWords = kChunkBytes / 2;
    std::vector<std::uint16_t> words;
    // Fills with padding words up to a word count taken from the start of the data, which puts the
    // next kind at the start of a chunk. It never shortens: content longer than its chunk would
    // push all that follows out of step.
    const auto padTo = [&words](std::size_t end) {
        while (words.size() < end) words.push_back(e3::padding());
    };
    // 39 rounds of three chunks, 117 in all, so that stretches of many lengths come to begin at
    // the second kind. TIME_HIGH grows by one per round, which keeps each round later than the one
    // before.
    for (unsigned h = 1; h < 40; ++h) {
        const std::size_t first = words.size();
        // TIME_LOW has 12 bits, so for h = 1 this event is at 4096 + 4000 = 8096.
        words.insert(words.end(), {e3::timeHigh(h), e3::timeLow(4000), e3::addrY(1), e3::addrX(5, 1)});
        padTo(first + kChunkWords);
        words.insert(words.end(), {e3::timeHigh(h), e3::timeLow(4000), e3::addrY(1)});
        padTo(first + 2 * kChunkWords);
        // Neither TIME_HIGH nor the row is repeated, so both come from the chunks before. For h =
        // 1 the first event is at 4096 + 100 = 4196, earlier than 8096, and is dropped; the
        // second, at 8097, is kept. A count that does not know of 8096 would have no reason to
        // drop the first.
        words.insert(words.end(), {e3::timeLow(100), e3::addrX(7, 0), e3::timeLow(4001), e3::addrX(8, 0)});
        padTo(first + 3 * kChunkWords);
    }
    return e3::encodeRaw(kWidth, kHeight, words);
}

// In time order up to just before the first wrap of DAT's 32-bit time, then
// blocks of records on either side of it, back and forth: a stretch that
// begins past the wrap sees times before zero in its own count, where the
// count from the start sees only the wrap.
Bytes datAcrossTheWrap(std::mt19937_64& rng) {
    // 2^32 microseconds, about 71.6 minutes: the first time that no longer fits DAT's 32-bit field
    // and is written as 0.
    const std::uint64_t wrap = std::uint64_t{1} << 32;
    std::vector<EventRecord> events;
    // Steps of 100 from 3'000'000 before the wrap: the last of the 20'000 is at 1'000'100 before
    // it, so this part holds no wrap and no step back.
    for (std::uint64_t i = 0; i < 20'000; ++i) events.push_back(record(wrap - 3'000'000 + i * 100, rng() % kWidth, rng() % kHeight, rng() & 1));
    for (std::uint64_t block = 0; block < 12; ++block) {
        // From 9000 to 20'999 records of 8 bytes each, at least 72'000 bytes, so a stretch can lie
        // wholly on one side of the wrap. The random length keeps block edges from falling at
        // regular places.
        const std::size_t length = 9000 + rng() % 12000;
        for (std::size_t i = 0; i < length; ++i) {
            // Even blocks lie from the wrap to 999 past it, stored as 0 to 999; odd ones from 1000
            // to 1 before it, stored as 4'294'966'296 to 4'294'967'295. Within a block the times
            // are in random order too.
            const std::uint64_t t = block % 2 == 0 ? wrap + rng() % 1000 : wrap - 1 - rng() % 1000;
            events.push_back(record(t, rng() % kWidth, rng() % kHeight, rng() & 1));
        }
    }
    return test_codec::dat::encode(kWidth, kHeight, codecEvents(events));
}

// Sorts by row, then column. Being stable, it keeps each pixel's events in the order given, so
// time runs forward within a pixel and can jump far back where the next one begins. The vector is
// taken by value, so the caller's own order is untouched.
std::vector<EventRecord> byPixel(std::vector<EventRecord> events) {
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    return events;
}

Bytes datByPixel(std::mt19937_64& rng) {
    return test_codec::dat::encode(kWidth, kHeight, codecEvents(byPixel(randomRecording(rng, 80'000, kWidth, kHeight, 0, 3000))));
}

// The triggers are drawn from events already sorted by pixel, but triggersAt puts them in order of
// time, so they run forward while the events around them do not.
Bytes aedat2ByPixel(std::mt19937_64& rng) {
    const auto events = byPixel(randomRecording(rng, 60'000, kWidth, kHeight, 0, 3000));
    return encodeEventFile(Format::Aedat2, events, triggersAt(rng, events, 300), kWidth, kHeight);
}

Bytes aedat2CutOff(std::mt19937_64& rng) {
    const auto events = randomRecording(rng, 60'000, kWidth, kHeight, 0, 5000);
    test_codec::aedat2::Options options;
    options.chip = "eu.seebetter.ini.chips.davis.Davis640";
    options.cutOffLastRecord = true;
    return test_codec::aedat2::encode(kWidth, kHeight, codecEvents(events), {}, options);
}

// Polarity packets among frames, IMU samples and resets: a stretch may
// begin inside any of them.
Bytes aedat31WithOtherPackets(std::mt19937_64& rng) {
    namespace a3 = test_codec::aedat31;
    const auto events = codecEvents(randomRecording(rng, 60'000, kWidth, kHeight, 0, 3000));
    Bytes bytes = textBytes(a3::header({}));
    std::size_t at = 0;
    // `at` is moved on by the inner loop, not here. With 50 to 649 events to a packet, the 60'000
    // events make at least 93 polarity packets, each followed by one of another type.
    for (unsigned packet = 0; at < events.size(); ++packet) {
        a3::PacketHeader header;
        Bytes body;
        // `end` is worked out once, when the loop starts, so each packet draws its length a single
        // time; the min makes the last packet stop at the last event.
        for (const std::size_t end = std::min(events.size(), at + 50 + rng() % 600); at < end; ++at) {
            const Bytes e = a3::polarityEvent(events[at].x, events[at].y, events[at].p, static_cast<std::uint32_t>(events[at].t));
            body.insert(body.end(), e.begin(), e.end());
        }
        const Bytes p = a3::packet(header, body);
        bytes.insert(bytes.end(), p.begin(), p.end());
        a3::PacketHeader other;
        // Packets 0, 3, 6 and so on are followed by frames, the others by IMU samples. A frame's
        // event is 20'000 to 69'999 bytes, an IMU sample 36, so both large and small packets come
        // between the polarity events.
        other.type = packet % 3 == 0 ? a3::kFrameType : a3::kImu6Type;
        other.eventSize = packet % 3 == 0 ? 20'000 + static_cast<std::int32_t>(rng() % 50'000) : 36;
        other.timestampOffset = 4;
        // One to three events of the size the header gives, so the body is always a whole number
        // of them: for a frame at most 3 * 69'999 = 209'997 bytes. The filler is constant, as no
        // polarity event is to come of it.
        const Bytes o = a3::packet(other, Bytes(static_cast<std::size_t>(other.eventSize) * (1 + rng() % 3), 0x11));
        bytes.insert(bytes.end(), o.begin(), o.end());
        // A reset follows packets 5, 22, 39 and so on. The polarity events after it keep the times
        // they had in the recording; they do not start again from zero.
        if (packet % 17 == 5) {
            const Bytes reset = a3::packet({a3::kSpecialType}, a3::specialEvent(a3::Special::TimestampReset, 0));
            bytes.insert(bytes.end(), reset.begin(), reset.end());
        }
    }
    return bytes;
}

Bytes aedat31CutOff(std::mt19937_64& rng) {
    auto bytes = encodeEventFile(Format::Aedat31, randomRecording(rng, 60'000, kWidth, kHeight, 0, 5000), {}, kWidth, kHeight);
    // The max keeps the unsigned subtraction from wrapping: a file of 10 bytes would become empty,
    // not enormous. As a polarity event is 8 bytes, 13 take away one whole event and 5 bytes of
    // the one before, so the cut falls inside an event and not between two.
    bytes.resize(std::max<std::size_t>(bytes.size(), 13) - 13);  // 13 bytes short of the last packet's end
    return bytes;
}

Bytes eventStreamAtis(std::mt19937_64& rng) {
    const auto events = codecEvents(randomRecording(rng, 100'000, kWidth, kHeight, 0, 8000));
    std::vector<test_codec::event_stream::Exposure> exposures;
    // Every seventh event also gets an exposure record at its own time and pixel. As 7 is odd, the
    // index is even and odd by turns (0, 7, 14, 21), so the flag goes true, false, true, false.
    for (std::size_t i = 0; i < events.size(); i += 7) exposures.push_back({events[i].t, events[i].x, events[i].y, i % 2 == 0});
    return test_codec::event_stream::encodeAtis(kWidth, kHeight, events, exposures);
}

Bytes eventStreamCutOff(std::mt19937_64& rng) {
    test_codec::event_stream::Options options;
    options.cutOffLastEvent = true;
    return test_codec::event_stream::encodeDvs(kWidth, kHeight, codecEvents(randomRecording(rng, 100'000, kWidth, kHeight, 0, 5000)),
                                               options);
}

Bytes textByPixel(std::mt19937_64& rng) {
    return test_codec::text::encode(kWidth, kHeight, codecEvents(byPixel(randomRecording(rng, 40'000, kWidth, kHeight, 0, 3000))));
}

Bytes textInSeconds(std::mt19937_64& rng) {
    // Without a size line the file does not state its width and height, which expectSameIndex
    // compares all the same. Designated initializers must follow the order in which the fields are
    // declared.
    const test_codec::text::Options options{
        .commas = false, .size = test_codec::text::SizeLine::None, .seconds = true, .lineEnd = "\r\n", .headLines = {}};
    return test_codec::text::encode(kWidth, kHeight, codecEvents(randomRecording(rng, 40'000, kWidth, kHeight, 1'000'000, 40'000)),
                                    options);
}

// Event lines among comments, blank lines, lines too long to be events (a
// few KiB) and lines longer than a chunk, so that chunk starts move to
// line starts far from where they would be.
Bytes textWithLongLines(std::mt19937_64& rng) {
    const auto events = randomRecording(rng, 30'000, kWidth, kHeight, 0, 20'000);
    std::string text = "# width=640 height=480\nt,x,y,p\n";
    for (const auto& e : events) {
        // Out of 1000: 0 to 2 give a line of 5000 to 7999 bytes, 3 and 4 one of 33'000 to 102'999,
        // 5 to 29 a comment or a blank line, and the rest nothing. For 30'000 events that is about
        // 90, 60 and 750 such lines. The longest are all digits, so a pass that begins in the
        // middle of one sees what could be the start of a number.
        const unsigned roll = static_cast<unsigned>(rng() % 1000);
        if (roll < 3) text += std::string(5000 + rng() % 3000, 'x') + "\n";
        else if (roll < 5) text += std::string(33'000 + rng() % 70'000, '7') + "\n";
        else if (roll < 30) text += roll % 2 ? "# a comment\n" : "\n";
        text += std::to_string(e.timestampUs) + "," + std::to_string(e.x) + "," + std::to_string(e.y) + "," +
                std::to_string(e.polarity) + "\n";
    }
    // One more event, 5 after the last, which must be counted though no line end closes it.
    text += std::to_string(events.back().timestampUs + 5) + ",1,2,1";  // no end of line
    return textBytes(text);
}

// `name` serves three ends: the test's name, what PrintTo shows and the seed of the random
// numbers. It must therefore be unique and made of letters and digits, and renaming a case changes
// the file it tests.
struct PassCase {
    const char* name;
    Format format;
    std::function<Bytes(std::mt19937_64&)> make;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PassCase; without it a failing case would be shown as raw bytes.
void PrintTo(const PassCase& c, std::ostream* out) { *out << c.name; }

class ParallelIndexPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(ParallelIndexPass, MakesTheIndexOfOneThread) {
    const PassCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("recording");
    // Seeded from the name, so a case's file does not depend on which cases ran before it or on
    // whether it runs alone.
    std::mt19937_64 rng(std::hash<std::string>{}(c.name));
    writeBytes(path, c.make(rng));

    // The reference for all the plans below: one file, written once, opened first with a single
    // thread.
    const auto one = openWith(c.format, path, plan(1, 1, 1));
    ASSERT_TRUE(one);
    const FileContents expected = readEverything(*one);
    // Threads times stretches per thread asks for 2, 12, 10 and 24 stretches, so the joins fall at
    // different places in the same file. The third plan also wants at least two chunks to a
    // stretch.
    const IndexPassPlan plans[] = {plan(2, 1, 1), plan(3, 1, 4), plan(5, 2, 2), plan(8, 1, 3)};
    for (const IndexPassPlan& p : plans) {
        // The checks sit in a helper shared by all plans, so a failure there would not tell which
        // plan was being tried.
        SCOPED_TRACE(::testing::Message() << p.threads << " threads, stretches of at least " << p.minStretchChunks
                                          << " chunks, " << p.stretchesPerThread << " per thread");
        const auto many = openWith(c.format, path, p);
        ASSERT_TRUE(many);
        expectSameIndex(c.format, *one, *many);
        // Reading through the index as well shows that the checkpoints can be used, and covers the
        // contents of the sorted events and triggers, of which expectSameIndex compares no more
        // than presence and number.
        const FileContents got = readEverything(*many);
        EXPECT_EQ(got.events, expected.events);
        EXPECT_EQ(got.triggers, expected.triggers);
    }
}

// The third argument of `damaged` is the format's word or record size: 2 bytes for EVT3, 4 for
// EVT2, 8 for EVT2.1 and both AEDAT formats. The largest gaps in the wrap cases are chosen against
// the counters: EVT3's 40'000'000 is more than two spans of its 24 bits (16'777'216), while DAT's
// 2'000'000'000 is under half of 2^32.
INSTANTIATE_TEST_SUITE_P(
    Files, ParallelIndexPass,
    ::testing::Values(
        PassCase{"Evt3Dense", Format::Evt3, recording(Format::Evt3, 250'000, 1'000'000, 2000)},
        PassCase{"Evt3WrapsEvery16s", Format::Evt3, recording(Format::Evt3, 250'000, 7, 40'000'000)},
        PassCase{"Evt3TimeHighEveryUnitTimeLowOnlyWhenItChanges", Format::Evt3, evt3Keeping},
        PassCase{"Evt3Damaged", Format::Evt3, damaged(Format::Evt3, recording(Format::Evt3, 200'000, 0, 30'000), 2, 300)},
        PassCase{"Evt3RandomBytes", Format::Evt3, randomBytesAfterHeader(Format::Evt3, 400'000)},
        PassCase{"Evt3CutOffInAWord", Format::Evt3, evt3CutOff},
        PassCase{"Evt3ADropDecidedByTheLastEvent", Format::Evt3, evt3ADropDecidedByTheLastEvent},
        PassCase{"Evt2Dense", Format::Evt2, recording(Format::Evt2, 100'000, 1'000'000, 2000)},
        PassCase{"Evt2WrapsEvery4Hours", Format::Evt2, recording(Format::Evt2, 80'000, 7, 2'000'000'000)},
        PassCase{"Evt2Damaged", Format::Evt2, damaged(Format::Evt2, recording(Format::Evt2, 100'000, 0, 30'000), 4, 300)},
        PassCase{"Evt2RandomBytes", Format::Evt2, randomBytesAfterHeader(Format::Evt2, 400'000)},
        PassCase{"Evt2CutOffInAWord", Format::Evt2, evt2CutOff},
        PassCase{"Evt21Dense", Format::Evt21, recording(Format::Evt21, 100'000, 1'000'000, 2000)},
        PassCase{"Evt21WrapsEvery4Hours", Format::Evt21, recording(Format::Evt21, 80'000, 7, 2'000'000'000)},
        PassCase{"Evt21Damaged", Format::Evt21, damaged(Format::Evt21, recording(Format::Evt21, 100'000, 0, 30'000), 8, 300)},
        PassCase{"Evt21RandomBytes", Format::Evt21, randomBytesAfterHeader(Format::Evt21, 400'000)},
        PassCase{"Evt21CutOffInAWord", Format::Evt21, evt21CutOff},
        PassCase{"DatInOrder", Format::Dat, recording(Format::Dat, 60'000, 0, 3000)},
        PassCase{"DatWrapsEvery71Minutes", Format::Dat, recording(Format::Dat, 60'000, 7, 2'000'000'000)},
        PassCase{"DatBackAndForthAcrossTheWrap", Format::Dat, datAcrossTheWrap},
        PassCase{"DatByPixel", Format::Dat, datByPixel},
        PassCase{"DatRandomBytes", Format::Dat, randomBytesAfterHeader(Format::Dat, 400'000)},
        PassCase{"DatCutOffInARecord", Format::Dat, datCutOff},
        PassCase{"Aedat2InOrder", Format::Aedat2, recording(Format::Aedat2, 60'000, 0, 3000)},
        PassCase{"Aedat2WrapsEvery71Minutes", Format::Aedat2, recording(Format::Aedat2, 60'000, 7, 2'000'000'000)},
        PassCase{"Aedat2Damaged", Format::Aedat2, damaged(Format::Aedat2, recording(Format::Aedat2, 60'000, 0, 30'000), 8, 300)},
        PassCase{"Aedat2ByPixel", Format::Aedat2, aedat2ByPixel},
        PassCase{"Aedat2RandomBytes", Format::Aedat2, randomBytesAfterHeader(Format::Aedat2, 400'000)},
        PassCase{"Aedat2CutOffInARecord", Format::Aedat2, aedat2CutOff},
        PassCase{"Aedat31InOrder", Format::Aedat31, recording(Format::Aedat31, 80'000, 0, 3000)},
        PassCase{"Aedat31AcrossOverflows", Format::Aedat31, recording(Format::Aedat31, 60'000, 7, 2'000'000'000)},
        PassCase{"Aedat31WithOtherPackets", Format::Aedat31, aedat31WithOtherPackets},
        PassCase{"Aedat31Damaged", Format::Aedat31, damaged(Format::Aedat31, recording(Format::Aedat31, 60'000, 0, 30'000), 8, 300)},
        PassCase{"Aedat31RandomBytes", Format::Aedat31, randomBytesAfterHeader(Format::Aedat31, 400'000)},
        PassCase{"Aedat31CutOffInAPacket", Format::Aedat31, aedat31CutOff},
        PassCase{"EventStreamDense", Format::EventStream, recording(Format::EventStream, 200'000, 0, 2000)},
        PassCase{"EventStreamLongPauses", Format::EventStream, recording(Format::EventStream, 60'000, 0, 3'000'000)},
        PassCase{"EventStreamAtis", Format::EventStream, eventStreamAtis},
        PassCase{"EventStreamDamaged", Format::EventStream,
                 damaged(Format::EventStream, recording(Format::EventStream, 100'000, 0, 30'000), 5, 300)},
        PassCase{"EventStreamRandomBytes", Format::EventStream, randomBytesAfterHeader(Format::EventStream, 400'000)},
        PassCase{"EventStreamCutOffInAnEvent", Format::EventStream, eventStreamCutOff},
        PassCase{"TextInOrder", Format::Text, recording(Format::Text, 60'000, 0, 3000)},
        PassCase{"TextInSecondsSpacesCrLfUnsized", Format::Text, textInSeconds},
        PassCase{"TextWithLongLines", Format::Text, textWithLongLines},
        PassCase{"TextByPixel", Format::Text, textByPixel}),
    [](const auto& info) { return std::string(info.param.name); });

// AEDAT 4: the packets decompressed on several threads, in batches of a
// few packets each, give the index of one thread: every run with its
// offsets, count and times, the totals and span, the triggers, the notes.
void expectSameAedat4Index(const EvFileReader& oneReader, const EvFileReader& manyReader) {
    // Works as expectSameIndex does, but on runs instead of chunks. The triggers are compared
    // afterwards by the test, from what the two readers give out.
    const auto& one = dynamic_cast<const Aedat4FileReader&>(oneReader).fileIndex();
    const auto& many = dynamic_cast<const Aedat4FileReader&>(manyReader).fileIndex();
    // Threads are counted here, not stretches, for the same reason: a pass that fell back to one
    // thread would make the comparison empty.
    EXPECT_EQ(one.threads, 1u);
    EXPECT_GT(many.threads, 1u) << "the pass ran on one thread";
    EXPECT_EQ(many.events, one.events);
    EXPECT_EQ(many.items, one.items);
    EXPECT_EQ(many.start, one.start);
    EXPECT_EQ(many.end, one.end);
    EXPECT_EQ(many.sorted != nullptr, one.sorted != nullptr);
    EXPECT_EQ(many.statistics.damagedBytes, one.statistics.damagedBytes);
    EXPECT_EQ(many.statistics.skippedPackets, one.statistics.skippedPackets);
    ASSERT_EQ(many.statistics.notes.size(), one.statistics.notes.size());
    for (std::size_t i = 0; i < one.statistics.notes.size(); ++i) {
        const auto& a = one.statistics.notes[i];
        const auto& b = many.statistics.notes[i];
        EXPECT_TRUE(a.kind == b.kind && a.offset == b.offset && a.timestampUs == b.timestampUs && a.amount == b.amount) << "note " << i;
    }
    // The loop reads both lists at one index, so a differing number of runs has to end the
    // function first.
    ASSERT_EQ(many.runs.size(), one.runs.size());
    for (std::size_t i = 0; i < one.runs.size(); ++i) {
        const auto& a = one.runs[i];
        const auto& b = many.runs[i];
        ASSERT_TRUE(a.offset == b.offset && a.state == b.state && a.items == b.items && a.minTime == b.minTime &&
                    a.maxTime == b.maxTime && a.maxTimeSoFar == b.maxTimeSoFar && a.minTimeFromHere == b.minTimeFromHere)
            << "run " << i << " of " << one.runs.size() << " at offset " << a.offset << " (other: " << b.offset << ")";
    }
}

// 1500 events to a packet make 134 packets of 200'000 events, the last one not full. The times
// start far beyond 32 bits, so a time cut to that width anywhere would show.
Bytes aedat4Recording(std::mt19937_64& rng, test_codec::aedat4::Compression compression, std::size_t count) {
    const auto events = randomRecording(rng, count, kWidth, kHeight, 1'700'000'000'000'000, 3000);
    test_codec::aedat4::Options options;
    options.compression = compression;
    options.packetEvents = 1500;
    return test_codec::aedat4::encode(kWidth, kHeight, codecEvents(events), codecTriggers(triggersAt(rng, events, 300)), options);
}

// Packets of every kind between ordinary ones: larger than a helper holds
// (streamed), one whose zstd window is larger than a helper takes, one
// that does not verify, one of another stream; and headers damaged past
// where the data table lets the walk go on.
Bytes aedat4MixedPackets(std::mt19937_64& rng) {
    using namespace test_codec::aedat4;
    // The streams' ids have gaps (1, 4, 6), so a packet has to be matched to its stream by id and
    // not by position.
    Writer writer(Compression::Zstd, {{1, "EVTS", kWidth, kHeight}, {4, "TRIG"}, {6, "IMUS"}});
    // The frames then do not say how large their content is, so a reader learns that a packet is
    // too large for it only while decompressing.
    writer.zstdContentSize = false;
    // Shared by all packets through the lambda's reference capture. Packets must be built in the
    // order they are written, or time would run backwards in the file.
    std::int64_t t = 1'700'000'000'000'000;
    const auto packet = [&](std::size_t n) {
        std::vector<EventElement> out;
        for (std::size_t i = 0; i < n; ++i) {
            // Steps of 0, 1 or 2, so events of equal time occur both within a packet and across
            // the edge between two.
            t += static_cast<std::int64_t>(rng() % 3);
            out.push_back({t, static_cast<std::int16_t>(rng() % kWidth), static_cast<std::int16_t>(rng() % kHeight), (rng() & 1) != 0});
        }
        return out;
    };
    // Each round writes 45 packets: 40 ordinary ones, then one each of large, trigger, IMU, wide
    // window and damaged. Six rounds make 270, and the two packet numbers further down count on
    // this order.
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 40; ++i) writer.addEvents(1, packet(1000 + rng() % 2000));
        writer.addEvents(1, packet(120'000));  // about 2 MB: streamed
        writer.addTriggers(4, {{t, 1}, {t + 1, 2}});
        // 300 bytes of 7 are no zstd frame. The expected count of damaged packets leaves no room
        // for this one, so it must be passed over by its stream and not tried and noted.
        writer.addRawPacket(6, Bytes(300, 7));
        {
            // A window of 16 MiB for 900 kB: said in the frame, which a
            // helper refuses to take.
            const Bytes buffer = eventBuffer(packet(56'000));
            ZSTD_CCtx* context = ZSTD_createCCtx();
            ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 24);
            // A zstd frame without its content size has to state its window, which is what a
            // helper goes by here.
            ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
            // The bound is the most the compressed data can take, so the output never fills up
            // before the frame is complete.
            Bytes out(ZSTD_compressBound(buffer.size()));
            ZSTD_inBuffer in{buffer.data(), buffer.size(), 0};
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            std::size_t left = 0;
            do {
                // Returns how much is still to be flushed: zero means the frame is finished, and
                // an error code ends the loop as well, so that it cannot run for ever.
                left = ZSTD_compressStream2(context, &o, &in, ZSTD_e_end);
            } while (!ZSTD_isError(left) && left != 0);
            ZSTD_freeCCtx(context);
            out.resize(o.pos);
            writer.addRawPacket(1, out, 56'000);
        }
        // A vector that claims more elements than the buffer holds.
        Bytes bad = eventBuffer(packet(500));
        // The buffer starts with a 4-byte size, then the offset of the root table, counted from
        // byte 4. The table's first 4 bytes lead to its vtable, and the field after them holds the
        // vector's offset, counted from that field. This relies on the layout eventBuffer writes,
        // with the vector as the field right after the vtable offset.
        std::uint32_t root = 0, vector = 0;
        std::memcpy(&root, bad.data() + 4, 4);
        std::memcpy(&vector, bad.data() + 4 + root + 4, 4);
        // The vector's length lies at its start. It goes from 500 to 900'000, which at 16 bytes
        // each would be 14.4 MB in a buffer of about 8 kB.
        const std::uint32_t claimed = 900'000;
        std::memcpy(bad.data() + 4 + root + 4 + vector, &claimed, 4);
        // Compressed after the change, so the zstd frame itself is sound and the packet fails only
        // when its content is verified.
        writer.addRawPacket(1, writer.compress(bad));
    }
    auto file = writer.build(true);
    // Two headers damaged: the walk goes on at the packets the table lists.
    for (const std::size_t k : {std::size_t{50}, std::size_t{180}}) {
        // Goes over the size field, 4 bytes into the packet's header. The value is still positive
        // as a signed number, but reaches far past the end of the file. With 45 packets to a
        // round, 50 and 180 are both ordinary event packets, so each costs one note.
        const std::int32_t huge = 0x7FFFFFF0;
        std::memcpy(file.bytes.data() + file.packetOffsets[k] + 4, &huge, 4);
    }
    return file.bytes;
}

// 30 packets of 2000 events, sorted by pixel over the whole recording, so the spans of time of
// different packets overlap and none can be put in order by moving whole packets.
Bytes aedat4ByPixel(std::mt19937_64& rng) {
    test_codec::aedat4::Options options;
    options.packetEvents = 2000;
    return test_codec::aedat4::encode(kWidth, kHeight, codecEvents(byPixel(randomRecording(rng, 60'000, kWidth, kHeight, 0, 3000))), {},
                                      options);
}

struct Aedat4PassCase {
    const char* name;
    std::function<Bytes(std::mt19937_64&)> make;
    // Compared with the number of notes the single-threaded pass makes; the default of 0 demands
    // that an undamaged file gives none.
    std::size_t damagedPackets = 0;  // that no pass can read
};

void PrintTo(const Aedat4PassCase& c, std::ostream* out) { *out << c.name; }

class ParallelAedat4Pass : public ::testing::TestWithParam<Aedat4PassCase> {};

TEST_P(ParallelAedat4Pass, MakesTheIndexOfOneThread) {
    ScratchDir dir;
    const std::string path = dir.file("recording.aedat4");
    std::mt19937_64 rng(std::hash<std::string>{}(GetParam().name));
    writeBytes(path, GetParam().make(rng));
    // Makes a new factory for each call, so that no reader is handed the index of an earlier one
    // and each plan does its own pass.
    const auto openOn = [&](unsigned threads, std::uint64_t bytesPerThread) {
        Aedat4PassPlan pass;
        pass.threads = threads;
        pass.bytesPerThread = bytesPerThread;
        return makeAedat4ReaderFactory({}, pass)->tryOpen(path);
    };
    const auto one = openOn(1, 1);
    ASSERT_TRUE(one);
    const FileContents expected = readEverything(*one);
    // Checked against a known number, because two passes that both overlooked the damage would
    // agree with each other.
    EXPECT_EQ(dynamic_cast<const Aedat4FileReader&>(*one).fileIndex().statistics.notes.size(), GetParam().damagedPackets);
    // 16 KiB, 64 KiB and 1 KiB for each thread. An uncompressed packet of 1500 events is about
    // 24'000 bytes, so the first and last shares are smaller than a single packet and the second
    // holds two.
    for (const auto& [threads, bytes] : {std::pair{2u, std::uint64_t{16} << 10}, std::pair{5u, std::uint64_t{64} << 10},
                                         std::pair{8u, std::uint64_t{1} << 10}}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads, " << bytes << " bytes each a batch");
        const auto many = openOn(threads, bytes);
        ASSERT_TRUE(many);
        expectSameAedat4Index(*one, *many);
        const FileContents got = readEverything(*many);
        EXPECT_EQ(got.events, expected.events);
        EXPECT_EQ(got.triggers, expected.triggers);
    }
}

// The names follow the same rules as in the suite above, since they too become part of the test's
// name and seed its file.
INSTANTIATE_TEST_SUITE_P(Files, ParallelAedat4Pass,
                         ::testing::Values(Aedat4PassCase{"Lz4", [](std::mt19937_64& rng) {
                                               return aedat4Recording(rng, test_codec::aedat4::Compression::Lz4, 200'000);
                                           }},
                                           Aedat4PassCase{"Uncompressed", [](std::mt19937_64& rng) {
                                               // 67 packets that need no decompression, so the
                                               // helpers' results are put together without that
                                               // step.
                                               return aedat4Recording(rng, test_codec::aedat4::Compression::None, 100'000);
                                           }},
                                           // Per round one that does not verify; two headers damaged.
                                           Aedat4PassCase{"ZstdPacketsOfEveryKind", aedat4MixedPackets, 6 + 2},
                                           Aedat4PassCase{"ByPixel", aedat4ByPixel}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
