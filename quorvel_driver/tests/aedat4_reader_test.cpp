// AEDAT 4 files through createFileReader: every compression, with and
// without the file data table; several streams, of which the reader takes
// the first event stream and the first trigger stream; packets that are
// cut, do not decompress or do not verify (each lost alone); triggers
// written late; headers that refuse the file; bodies that would expand
// without bound; the IOHeader laid out as the real recording's, and the
// other way. Fixtures come from the test codec, which lays the FlatBuffers
// out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>

#include "aedat4_codec.h"
#include "event_file_test_support.h"
#include "checked_reads.h"
#include "files/aedat4_file_reader.h"
#include "quorvel/file_report.h"
#include "formats/aedat4_generated.h"
#include "formats/aedat4_stream_info.h"
#include "real_recordings.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using namespace test_codec::aedat4;

// Sensor size of the event stream that is read. eventPacket() draws coordinates below it, and
// asExpected() drops whatever lies outside.
constexpr int kWidth = 346;
constexpr int kHeight = 260;
// Unix time in microseconds, as the other family's tools record it.
constexpr std::int64_t kEpochUs = 1'700'000'123'456'789;

// The streams of the standard file: ids need not be contiguous, and the
// second event and trigger streams are not read.
std::vector<Stream> standardStreams() {
    // Stream 20 declares 640 by 480, so a reader that took its size from the wrong event stream
    // would fail the width and height checks.
    return {{0, "FRME", kWidth, kHeight}, {3, "EVTS", kWidth, kHeight}, {7, "IMUS"}, {12, "TRIG"},
            {20, "EVTS", 640, 480},       {31, "TRIG"}};
}

// Times never fall: each step adds 0, 1 or 2 us, so the first event lies up to 2 us after `from`
// and equal times are common. A braced list is evaluated left to right, which fixes the order of
// the draws, so the same seed and sequence of calls give the same packet.
std::vector<EventElement> eventPacket(std::mt19937_64& rng, std::int64_t from, int count) {
    std::vector<EventElement> out;
    std::int64_t t = from;
    for (int i = 0; i < count; ++i) {
        t += static_cast<std::int64_t>(rng() % 3);
        out.push_back({t, static_cast<std::int16_t>(rng() % kWidth), static_cast<std::int16_t>(rng() % kHeight),
                       (rng() & 1) != 0});
    }
    return out;
}

std::vector<Event> asExpected(const std::vector<EventElement>& events) {
    std::vector<Event> out;
    for (const auto& e : events) {
        // The model of what a reader must return: a negative time or a coordinate outside the
        // sensor drops the element, the rest keep their order. The checks come before the casts to
        // unsigned, where a time of -5 would turn into a huge one.
        if (e.t >= 0 && e.x >= 0 && e.x < kWidth && e.y >= 0 && e.y < kHeight) {
            out.emplace_back(static_cast<std::uint64_t>(e.t), static_cast<unsigned>(e.x), static_cast<unsigned>(e.y),
                             e.on ? 1u : 0u);
        }
    }
    return out;
}

// A recording of the standard streams, with what a reader must find in it
// per packet (so that a test can drop the packets it damaged).
struct Recording {
    Writer writer;
    // Both lists grow by one entry per packet, whichever method adds it, so an index means the
    // same packet here, in the other list and in the built file's packetOffsets.
    std::vector<std::vector<Event>> eventsOfPacket;     // per packet added, empty for other streams
    std::vector<std::vector<Trigger>> triggersOfPacket;

    explicit Recording(Compression compression) : writer(compression, standardStreams()) {}

    // `read` says whether the reader takes this stream. With false the packet is still written,
    // but nothing of it is expected back.
    void events(std::int32_t stream, const std::vector<EventElement>& events, bool read) {
        writer.addEvents(stream, events);
        eventsOfPacket.push_back(read ? asExpected(events) : std::vector<Event>{});
        triggersOfPacket.emplace_back();
    }
    // Unlike in events(), the expectation is not derived from the elements: the caller states
    // which triggers must come out, and in what order.
    void triggers(std::int32_t stream, const std::vector<TriggerElement>& triggers, std::vector<Trigger> read) {
        writer.addTriggers(stream, triggers);
        eventsOfPacket.emplace_back();
        triggersOfPacket.push_back(std::move(read));
    }
    // Nothing is expected from such a packet. A caller whose body should decompress has to pass it
    // through writer.compress() first.
    void raw(std::int32_t stream, std::vector<std::uint8_t> body) {
        writer.addRawPacket(stream, std::move(body));
        eventsOfPacket.emplace_back();
        triggersOfPacket.emplace_back();
    }

    // Joins the expectations in the order the packets were written, skipping the indexes in
    // `lost`; an empty list gives the whole recording. It does not sort, so it suits recordings
    // whose packets were written in time order.
    FileContents expectedWithout(const std::vector<std::size_t>& lost) const {
        FileContents out;
        for (std::size_t i = 0; i < eventsOfPacket.size(); ++i) {
            if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
            out.events.insert(out.events.end(), eventsOfPacket[i].begin(), eventsOfPacket[i].end());
            out.triggers.insert(out.triggers.end(), triggersOfPacket[i].begin(), triggersOfPacket[i].end());
        }
        return out;
    }
};

// Packet indexes of the standard recording.
enum StandardPacket : std::size_t { kFrame, kFirstEvents, kImu, kTriggers, kOtherEvents, kOtherTriggers, kLastEvents };

// The calls below must keep the order of StandardPacket, whose values index packetOffsets and the
// expectations; a packet put in between would shift all that follow. Tests may append more after
// kLastEvents. The seed is fixed, so two calls with the same compression build the same recording.
Recording standardRecording(Compression compression) {
    std::mt19937_64 rng(4);
    Recording r(compression);
    // Filler bytes instead of a frame, as for stream 7 below: reading the events must not depend
    // on what the packets of unread streams contain.
    r.raw(0, std::vector<std::uint8_t>(3000, 0x5A));
    // Four of these 3000 elements are spoilt below, so 2996 are expected back; with the 2500 of
    // the last packet the recording holds 5496 events. An x of 346 is one past the last column,
    // 345.
    auto first = eventPacket(rng, kEpochUs, 3000);
    // Elements a reader drops: outside the sensor, or before 1970.
    first[10].x = kWidth;
    first[11].y = -1;
    first[12].x = -300;
    first[13].t = -5;
    r.events(3, first, true);
    r.raw(7, std::vector<std::uint8_t>(200, 0x11));
    // Every trigger type: the edges of the external input (channel 0) and
    // of the generator (channel 1) are triggers; resets, frames, exposures
    // are not.
    const std::int64_t at = kEpochUs + 2000;
    std::vector<TriggerElement> triggers;
    // Each type gets its own microsecond, so the time of a result tells which type it came from.
    // Type 2 at `at + 2` must give channel 0 with value 0, type 4 at `at + 4` channel 1 with value
    // 1, while types 0 and 6 to 9 give nothing.
    for (std::int8_t type = 0; type <= 9; ++type) triggers.push_back({at + type, type});
    r.triggers(12, triggers,
               {{static_cast<std::uint64_t>(at + 1), 0, 1},
                {static_cast<std::uint64_t>(at + 2), 0, 0},
                {static_cast<std::uint64_t>(at + 3), 0, 1},
                {static_cast<std::uint64_t>(at + 4), 1, 1},
                {static_cast<std::uint64_t>(at + 5), 1, 0}});
    // The coordinates also fit the sensor of stream 3, so events read from this stream by mistake
    // would not be filtered out but would show up as extra ones.
    r.events(20, eventPacket(rng, kEpochUs + 3000, 100), false);
    r.triggers(31, {{kEpochUs + 4000, 1}}, {});
    // The 3000 steps of the first packet average 1 us, so it ends near kEpochUs + 3000. This one
    // starts later, which keeps the joined expectation in time order.
    r.events(3, eventPacket(rng, kEpochUs + 5000, 2500), true);
    return r;
}

struct Layout {
    Compression compression;
    bool dataTable;
};

std::string layoutName(const ::testing::TestParamInfo<Layout>& info) {
    // Indexed by the numeric value of Compression, so the order must follow that enum and just the
    // values 0 to 4 may come here. gtest needs the names to be unique and free of punctuation, as
    // in "Lz4WithTable".
    const char* names[] = {"None", "Lz4", "Lz4High", "Zstd", "ZstdHigh"};
    return std::string(names[static_cast<int>(info.param.compression)]) + (info.param.dataTable ? "WithTable" : "WithoutTable");
}

class Aedat4File : public ::testing::TestWithParam<Layout> {
protected:
    // gtest makes a new fixture for each test, so a test starts with its own recording and
    // directory and may change them freely.
    Recording recording_ = standardRecording(GetParam().compression);
    ScratchDir dir_;

    std::string write(const std::vector<std::uint8_t>& bytes) {
        const std::string path = dir_.file("recording.aedat4");
        writeBytes(path, bytes);
        return path;
    }
    Writer::File build() const { return recording_.writer.build(GetParam().dataTable); }
};

TEST_P(Aedat4File, ReadsBackExactlyTheFirstEventStreamAndItsTriggers) {
    const std::string path = write(build().bytes);
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getWidth(), kWidth);
    EXPECT_EQ(reader->getHeight(), kHeight);
    const FileContents expected = recording_.expectedWithout({});
    std::uint64_t start = 0, end = 0, count = 0;
    reader->getStartTimestamp(start);
    reader->getEndTimestamp(end);
    reader->getEventCount(count);
    EXPECT_EQ(count, expected.events.size());
    // Unix times of about 1.7e15 us, exact.
    EXPECT_EQ(start, static_cast<std::uint64_t>(kEpochUs));
    // The end is exclusive, one microsecond past the last event.
    EXPECT_EQ(end, std::get<0>(expected.events.back()) + 1);
    const FileContents got = readEverything(*reader);
    EXPECT_EQ(got.events, expected.events);
    EXPECT_EQ(got.triggers, expected.triggers);
    // Runs last, on a reader that has already been read through, so its checks also cover a reader
    // that is not fresh.
    EXPECT_EQ(exerciseFileReader(*reader, 3), "");
}

TEST_P(Aedat4File, ACutLastPacketIsLostAlone) {
    auto bytes = build().bytes;
    const std::uint64_t last = build().packetOffsets[kLastEvents];
    bytes.resize(static_cast<std::size_t>(last + 8 + (bytes.size() - last) / 3));
    EXPECT_EQ(readCheckedFile(write(bytes)).events, recording_.expectedWithout({kLastEvents}).events);
}

TEST_P(Aedat4File, APacketWhoseBufferDoesNotVerifyIsLostAlone) {
    // A vector claiming more elements than the buffer holds, compressed as
    // the file says: it decompresses, but must not be read.
    std::mt19937_64 rng(9);
    auto buffer = eventBuffer(eventPacket(rng, kEpochUs + 3500, 50));
    std::uint32_t root = 0, vector = 0;
    std::memcpy(&root, buffer.data() + 4, 4);
    const std::size_t table = 4 + root;
    std::memcpy(&vector, buffer.data() + table + 4, 4);
    const std::uint32_t claimed = 1'000'000;
    std::memcpy(buffer.data() + table + 4 + vector, &claimed, 4);
    Recording r = standardRecording(GetParam().compression);
    r.raw(3, r.writer.compress(buffer));
    r.events(3, eventPacket(rng, kEpochUs + 9000, 10), true);
    const std::string path = write(r.writer.build(GetParam().dataTable).bytes);
    const FileContents got = readCheckedFile(path);
    EXPECT_EQ(got.events, r.expectedWithout({}).events);
    EXPECT_EQ(got.triggers, r.expectedWithout({}).triggers);
}

TEST_P(Aedat4File, APacketThatDoesNotDecompressIsLostAlone) {
    auto file = build();
    // The body's bytes scrambled in place, its size kept.
    const std::uint64_t at = file.packetOffsets[kFirstEvents] + 8;
    std::int32_t size = 0;
    std::memcpy(&size, file.bytes.data() + at - 4, 4);
    std::mt19937_64 rng(2);
    for (std::int32_t i = 0; i < size; ++i) file.bytes[at + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(rng());
    const FileContents got = readCheckedFile(write(file.bytes));
    EXPECT_EQ(got.events, recording_.expectedWithout({kFirstEvents}).events);
    EXPECT_EQ(got.triggers, recording_.expectedWithout({}).triggers);
}

TEST_P(Aedat4File, ADamagedPacketSizeEndsTheWalkUnlessTheDataTableListsWhatFollows) {
    auto file = build();
    const std::int32_t huge = 0x7FFFFFF0;
    std::memcpy(file.bytes.data() + file.packetOffsets[kImu] + 4, &huge, 4);
    const FileContents got = readCheckedFile(write(file.bytes));
    const auto expected = GetParam().dataTable
                              ? recording_.expectedWithout({kImu})
                              : recording_.expectedWithout({kImu, kTriggers, kOtherEvents, kOtherTriggers, kLastEvents});
    EXPECT_EQ(got.events, expected.events);
    EXPECT_EQ(got.triggers, expected.triggers);
}

// Five compressions, with and without the table: each TEST_P of this fixture runs ten times.
INSTANTIATE_TEST_SUITE_P(Layouts, Aedat4File,
                         ::testing::Values(Layout{Compression::None, false}, Layout{Compression::None, true},
                                           Layout{Compression::Lz4, false}, Layout{Compression::Lz4, true},
                                           Layout{Compression::Lz4High, false}, Layout{Compression::Lz4High, true},
                                           Layout{Compression::Zstd, false}, Layout{Compression::Zstd, true},
                                           Layout{Compression::ZstdHigh, false},
                                           Layout{Compression::ZstdHigh, true}),
                         layoutName);

TEST(Aedat4Variants, ZstdFramesWithoutTheirSizeAndAPlainDataTableReadTheSame) {
    ScratchDir dir;
    for (const bool contentSize : {false, true}) {
        for (const bool prefixedTable : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "content size " << contentSize << ", prefixed table " << prefixedTable);
            Recording variant(Compression::Zstd);
            variant.writer.zstdContentSize = contentSize;
            variant.writer.sizePrefixedTable = prefixedTable;
            std::mt19937_64 rng(5);
            variant.events(3, eventPacket(rng, kEpochUs, 4000), true);
            variant.triggers(12, {{kEpochUs + 7, 3}}, {{static_cast<std::uint64_t>(kEpochUs + 7), 0, 1}});
            variant.events(3, eventPacket(rng, kEpochUs + 9000, 10), true);
            auto file = variant.writer.build(true);
            // A damaged header size: only the table lets the walk go on.
            const std::int32_t huge = -8;
            std::memcpy(file.bytes.data() + file.packetOffsets[0] + 4, &huge, 4);
            const std::string path = dir.file("variant.aedat4");
            writeBytes(path, file.bytes);
            const FileContents got = readCheckedFile(path);
            EXPECT_EQ(got.events, variant.expectedWithout({0}).events);
            EXPECT_EQ(got.triggers, variant.expectedWithout({0}).triggers);
        }
    }
}

// Where the IOHeader's int64 data table position lies, by a walk of the
// FlatBuffer written here from the format notes: the u32 size at byte 14,
// the root offset at 18 (from there), the table's vtable, its slot 1.
struct HeaderLayout {
    std::uint32_t size = 0;
    std::string identifier;
    std::size_t tablePositionField = 0;  // file offset; 0 when the slot is absent
};

HeaderLayout headerLayoutOf(const std::vector<std::uint8_t>& file) {
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(test_codec::loadLittleEndian(file.data() + at, 4)); };
    HeaderLayout out;
    out.size = u32(14);
    out.identifier.assign(file.begin() + 22, file.begin() + 26);
    const std::size_t table = 18 + u32(18);
    const std::size_t vtable = table - static_cast<std::size_t>(static_cast<std::int32_t>(u32(table)));
    const auto slot1 = static_cast<std::uint16_t>(test_codec::loadLittleEndian(file.data() + vtable + 4 + 2, 2));
    out.tablePositionField = slot1 == 0 ? 0 : table + slot1;
    return out;
}

// Whether the FlatBuffers library verifies the header laid out as real
// writers lay it out (the 4 + N bytes from byte 14 as a size-prefixed
// buffer) and the other way (the N bytes from 18 alone, aligned from there).
std::pair<bool, bool> headerVerifies(const std::vector<std::uint8_t>& file, std::uint32_t size) {
    std::vector<std::uint8_t> prefixed(file.begin() + 14, file.begin() + 18 + size);
    std::vector<std::uint8_t> plain(prefixed.begin() + 4, prefixed.end());
    flatbuffers::Verifier asPrefixed(prefixed.data(), prefixed.size());
    flatbuffers::Verifier asPlain(plain.data(), plain.size());
    return {asPrefixed.VerifySizePrefixedBuffer<aedat4::IOHeader>("IOHE"), asPlain.VerifyBuffer<aedat4::IOHeader>("IOHE")};
}

// The header of the real recording (a DVXplorer camera's software wrote
// it) and the test codec's: the int64 sits on an 8-byte boundary counted
// from the size field, 4 bytes off one counted from the byte after it, so
// that the library verifies both as size-prefixed buffers only.
TEST(Aedat4Header, TheCodecLaysTheHeaderOutAsTheRealRecordingDoes) {
    const auto dir = realRecordingsDir();
    if (!dir) GTEST_SKIP() << realRecordingsAbsence();
    const auto real = readBytes((*dir / "dvxplorer_lz4.aedat4").string());
    const auto ours = standardRecording(Compression::Lz4).writer.build(true).bytes;
    for (const auto* file : {&real, &ours}) {
        SCOPED_TRACE(file == &real ? "the real recording" : "the codec's");
        const HeaderLayout layout = headerLayoutOf(*file);
        EXPECT_EQ(layout.identifier, "IOHE");
        ASSERT_NE(layout.tablePositionField, 0u);
        EXPECT_EQ((layout.tablePositionField - 14) % 8, 0u);
        EXPECT_EQ((layout.tablePositionField - 18) % 8, 4u);
        EXPECT_EQ(headerVerifies(*file, layout.size), std::make_pair(true, false));
    }
}

// Files whose header is a plain buffer after the size field (as our test
// writer once laid it out) still open, and read the same.
TEST(Aedat4Header, AHeaderLaidOutAsAPlainBufferStillReads) {
    ScratchDir dir;
    Recording recording = standardRecording(Compression::Zstd);
    recording.writer.plainHeader = true;
    const auto file = recording.writer.build(true).bytes;
    const HeaderLayout layout = headerLayoutOf(file);
    EXPECT_EQ((layout.tablePositionField - 18) % 8, 0u);
    EXPECT_EQ(headerVerifies(file, layout.size), std::make_pair(false, true));
    writeBytes(dir.file("plain.aedat4"), file);
    const FileContents got = readCheckedFile(dir.file("plain.aedat4"));
    EXPECT_EQ(got.events, recording.expectedWithout({}).events);
    EXPECT_EQ(got.triggers, recording.expectedWithout({}).triggers);
}

// The trigger stream's packets need not keep pace with the events': here
// all its triggers come in one packet after every event, out of order. They
// are read in time order, and reading the file the way the timeline does
// decodes each packet about once, not once per slice the late packet's
// times cover.
TEST(Aedat4Triggers, TriggersWrittenLateAndOutOfOrderComeInTimeOrderAtNoExtraCost) {
    ScratchDir dir;
    Writer writer(Compression::None, {{3, "EVTS", kWidth, kHeight}, {12, "TRIG"}});
    std::vector<Event> expectedEvents;
    std::mt19937_64 rng(12);
    for (int packet = 0; packet < 400; ++packet) {
        std::vector<EventElement> events;
        for (int i = 0; i < 16; ++i) {
            const std::int64_t t = kEpochUs + (packet * 16 + i) * std::int64_t{1'000'000};
            events.push_back({t, static_cast<std::int16_t>(rng() % kWidth), static_cast<std::int16_t>(rng() % kHeight), (i & 1) != 0});
        }
        writer.addEvents(3, events);
        const auto read = asExpected(events);
        expectedEvents.insert(expectedEvents.end(), read.begin(), read.end());
    }
    const std::int64_t s = 1'000'000;
    writer.addTriggers(12, {{kEpochUs + 5000 * s, 1}, {kEpochUs + 7 * s, 5}, {kEpochUs + 6000 * s, 2}, {kEpochUs + 7 * s + 1, 4}});
    const auto bytes = writer.build(true).bytes;
    const std::string path = dir.file("late-triggers.aedat4");
    writeBytes(path, bytes);

    const FileContents got = readCheckedFile(path);
    EXPECT_EQ(got.events, expectedEvents);
    const auto at = [](std::int64_t t) { return static_cast<std::uint64_t>(t); };
    EXPECT_EQ(got.triggers, (std::vector<Trigger>{{at(kEpochUs + 7 * s), 1, 0},
                                                  {at(kEpochUs + 7 * s + 1), 1, 1},
                                                  {at(kEpochUs + 5000 * s), 0, 1},
                                                  {at(kEpochUs + 6000 * s), 0, 0}}));

    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(sweepLikeTheTimeline(*reader), expectedEvents.size());
    const auto* aedat4 = dynamic_cast<const Aedat4FileReader*>(reader.get());
    ASSERT_TRUE(aedat4);
    // The opening pass, then each run once and the runs at slice edges again.
    EXPECT_LE(aedat4->bytesDecoded(), 3 * bytes.size());
}

// A zstd body of a few kilobytes that would become more than any packet:
// refused before it takes the memory, the packets around it still read.
TEST(Aedat4Bounds, ADecompressionBombIsLostAloneWhetherOrNotItSaysItsSize) {
    ScratchDir dir;
    const std::vector<std::uint8_t> zeros(300u << 20, 0);
    for (const bool contentSize : {true, false}) {
        SCOPED_TRACE(contentSize);
        Recording r(Compression::Zstd);
        r.writer.zstdContentSize = contentSize;
        std::mt19937_64 rng(6);
        r.events(3, eventPacket(rng, kEpochUs, 100), true);
        const auto bomb = r.writer.compress(zeros);
        ASSERT_LT(bomb.size(), 64u * 1024);
        r.raw(3, bomb);
        r.events(3, eventPacket(rng, kEpochUs + 1000, 100), true);
        const std::string path = dir.file("bomb.aedat4");
        writeBytes(path, r.writer.build(false).bytes);
        EXPECT_EQ(readCheckedFile(path).events, r.expectedWithout({}).events);
    }
}

struct RefusedCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;  // what the refusal says ("": that no reader took it)
};

// gtest finds this overload by argument type and prints the name in place of a dump of the bytes.
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// Writes one packet to stream 3 whatever the streams declare, so a case can change the type or
// size of that stream and leave the rest alone.
std::vector<std::uint8_t> standardBytes(std::vector<Stream> streams, Compression compression = Compression::Lz4) {
    Writer writer(compression, std::move(streams));
    std::mt19937_64 rng(1);
    writer.addEvents(3, eventPacket(rng, kEpochUs, 100));
    return writer.build(true).bytes;
}

// Overwrites in place and keeps the length, so `at` plus the size of `with` must not pass the end.
// The copy taken by value leaves the caller's bytes intact for the next case.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at, std::vector<std::uint8_t> with) {
    std::copy(with.begin(), with.end(), bytes.begin() + static_cast<long>(at));
    return bytes;
}

std::vector<RefusedCase> refusedCases() {
    const auto good = standardBytes(standardStreams());
    std::uint32_t headerBytes = 0;
    std::memcpy(&headerBytes, good.data() + 14, 4);
    return {
        {"AnotherVersionLine", patched(good, 0, {'#', '!', 'A', 'E', 'R', '-', 'D', 'A', 'T', '3', '.', '7'}), "AEDAT version \"3.7\" is not read"},
        {"AHeaderLongerThanTheFile", patched(good, 14, {0xF0, 0xFF, 0x00, 0x00}), "AEDAT 4 header claims 65520 bytes, more than the file holds"},
        {"AHeaderOfAnotherIdentifier", patched(good, 18 + 4, {'I', 'O', 'H', 'X'}), "AEDAT 4 header does not verify as a size-prefixed buffer"},
        {"AHeaderWhoseRootLeavesTheBuffer", patched(good, 18, {0xFF, 0xFF, 0x00, 0x00}), "AEDAT 4 header does not verify as a size-prefixed buffer"},
        {"AHeaderCutShort", std::vector<std::uint8_t>(good.begin(), good.begin() + 18 + headerBytes / 2), "more than the file holds"},
        {"AnUnknownCompression", standardBytes(standardStreams(), static_cast<Compression>(7)), "AEDAT 4 header names compression 7"},
        {"NoEventStream", standardBytes({{3, "FRME", kWidth, kHeight}, {12, "TRIG"}}), "AEDAT 4 file lists no polarity-event stream (EVTS)"},
        {"AnEventStreamWithoutASize", standardBytes({{3, "EVTS"}}), "AEDAT 4 event stream 3 gives a sensor of 0 x 0 pixels"},
        {"AnEventStreamTooLargeForAFrame", standardBytes({{3, "EVTS", 5000, 480}}), "AEDAT 4 event stream 3 gives a sensor of 5000 x 480 pixels (a sensor's sides are whole numbers from 1 to 4096)"},
    };
}

class RefusedAedat4 : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedAedat4, GivesAnEmptyHandleAndSaysWhy) {
    ScratchDir dir;
    expectRefusedSaying(dir, "refused.aedat4", GetParam().bytes,
                        *GetParam().reason != 0 ? GetParam().reason : "no reader recognises the file's format");
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedAedat4, ::testing::ValuesIn(refusedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The XML of the IOHeader, as the other family's tools and hand edits
// leave it.
struct XmlCase {
    const char* name;
    std::string xml;
    std::vector<aedat4::StreamInfo> streams;
};

void PrintTo(const XmlCase& c, std::ostream* out) { *out << c.name; }

// Compares position by position: the same streams in another order count as different, because the
// reader goes by which event stream comes first.
bool sameStreams(const std::vector<aedat4::StreamInfo>& a, const std::vector<aedat4::StreamInfo>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].type != b[i].type || a[i].width != b[i].width || a[i].height != b[i].height) {
            return false;
        }
    }
    return true;
}

std::vector<XmlCase> xmlCases() {
    // A complete stream node that several cases splice in, so that what surrounds it decides
    // whether it is reported.
    const std::string stream3 =
        "<node name=\"3\" path=\"/o/3/\"><attr key=\"typeIdentifier\" type=\"string\">EVTS</attr>"
        "<node name=\"info\" path=\"/o/3/info/\"><attr key=\"sizeX\" type=\"int\">640</attr>"
        "<attr key=\"sizeY\" type=\"int\">480</attr></node></node>";
    // Streams are the children of the first outInfo node whose names are numbers that fit: x1 and
    // 99999999999 are passed over, and so is the second outInfo. A missing type gives an empty
    // string, a missing size 0. In the entity case &#51; is 3, &#x49; is I, &#84; is T and &#52;
    // is 4. A document that just stops keeps the streams finished before the cut, whereas a
    // mismatched tag or unquoted attribute yields none, even with stream 3 complete.
    return {
        {"TheCodecsOwn", streamXml(standardStreams()),
         {{0, "FRME", kWidth, kHeight}, {3, "EVTS", kWidth, kHeight}, {7, "IMUS", 0, 0}, {12, "TRIG", 0, 0},
          {20, "EVTS", 640, 480}, {31, "TRIG", 0, 0}}},
        {"PrologCommentsAndWhitespace",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- written by hand -->\n<dv version=\"2.0\">\n  <node name=\"outInfo\" "
         "path=\"/o/\">\n    <node name='3' path='/o/3/'>\n      <attr key='typeIdentifier' type='string'> EVTS </attr>\n"
         "      <node name='info' path='/o/3/info/'><attr key='sizeX' type='int'> 640 </attr><attr key='sizeY' "
         "type='int'>480</attr></node>\n    </node>\n  </node>\n</dv>\n",
         {{3, "EVTS", 640, 480}}},
        {"EntitiesAndCdata",
         "<dv><node name=\"outInfo\"><node name=\"&#51;\"><attr key=\"type&#x49;dentifier\">EV&#84;S</attr>"
         "<node name=\"info\"><attr key=\"sizeX\"><![CDATA[640]]></attr><attr key=\"sizeY\">&#52;80</attr></node>"
         "</node><node name=\"4\"><attr key=\"typeIdentifier\">&lt;&amp;&gt;</attr></node></node></dv>",
         {{3, "EVTS", 640, 480}, {4, "<&>", 0, 0}}},
        {"NodesThatAreNotStreams",
         "<dv><node name=\"mainloop\"><attr key=\"typeIdentifier\">EVTS</attr></node><node name=\"outInfo\">"
         "<node name=\"x1\"><attr key=\"typeIdentifier\">EVTS</attr></node><node name=\"99999999999\">"
         "<attr key=\"typeIdentifier\">EVTS</attr></node>" + stream3 + "</node>"
         "<node name=\"outInfo\"><node name=\"8\"><attr key=\"typeIdentifier\">TRIG</attr></node></node></dv>",
         {{3, "EVTS", 640, 480}}},
        {"SelfClosingNodesAndOtherAttributes",
         "<dv><node name=\"outInfo\" path=\"/\"><node name=\"1\"/><node name=\"2\"><attr key=\"typeIdentifier\" "
         "type=\"string\">TRIG</attr><node name=\"info\"/></node></node></dv>",
         {{1, "", 0, 0}, {2, "TRIG", 0, 0}}},
        {"CutShortAfterAStream", "<dv><node name=\"outInfo\">" + stream3 + "<node name=\"5\"><attr key=\"typeId",
         {{3, "EVTS", 640, 480}}},
        {"MismatchedTags", "<dv><node name=\"outInfo\">" + stream3 + "</attr></node></dv>", {}},
        {"AnUnquotedAttribute", "<dv><node name=outInfo>" + stream3 + "</node></dv>", {}},
        {"NoOutInfo", "<dv>" + stream3 + "</dv>", {}},
        {"Empty", "", {}},
    };
}

class Aedat4Xml : public ::testing::TestWithParam<XmlCase> {};

TEST_P(Aedat4Xml, DescribesTheStreamsInTheirOrder) {
    EXPECT_TRUE(sameStreams(aedat4::describeStreams(GetParam().xml), GetParam().streams));
}

TEST(Aedat4XmlBounds, DeepNestingIsRefusedNotFollowed) {
    std::string xml = "<dv><node name=\"outInfo\">";
    // A parser that recursed once per node would need 100,000 nested calls and could exhaust the
    // stack; the call has to return, and with no streams.
    for (int i = 0; i < 100'000; ++i) xml += "<node name=\"a\">";
    EXPECT_TRUE(aedat4::describeStreams(xml).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Aedat4Xml, ::testing::ValuesIn(xmlCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
