// ROS 2 bags written by the test codec, for what the real bags do not
// show: every container form (SQLite schema versions and per-message zstd,
// MCAP uncompressed, LZ4 and zstd chunks, without a summary, without
// chunks) with each encoding, among topics of other types and a second
// EventPacket topic; bags that are refused and why; messages out of
// log-time order; a chunk with a bad CRC, a cut file, a damaged message;
// lost packets; the opening pass on several threads; shared indexes and a
// cancelled open; and damage anywhere.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <random>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "files/bag_file_reader.h"
#include "files/reader_factories.h"
#include "formats/evt3_packet_decoder.h"
#include "formats/libcaer_cmp_packet_decoder.h"
#include "formats/libcaer_packet_decoder.h"
#include "quorvel/file_report.h"
#include "quorvel/registry.h"
#include "ros2_bag_test_support.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
namespace evt3w = test_codec::evt3;

enum class Encoding { Evt3, Libcaer, LibcaerCmp };

const char* encodingName(Encoding e) {
    switch (e) {
    case Encoding::Evt3: return "evt3";
    case Encoding::Libcaer: return "libcaer";
    case Encoding::LibcaerCmp: return "libcaer_cmp";
    }
    return "?";
}

BagFixture fixtureOf(Encoding encoding, std::mt19937_64& rng) {
    switch (encoding) {
    case Encoding::Evt3: return evt3Fixture(rng, 20'000, 60);
    case Encoding::Libcaer: return libcaerFixture(rng, 40, 300, true);
    case Encoding::LibcaerCmp: return libcaerCmpFixture(rng, 40, 300);
    }
    return {};
}

const EvFileReaderReport& reportOf(const EvFileReader& reader) {
    const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader);
    EXPECT_NE(report, nullptr);
    return *report;
}

std::vector<test_codec::Trigger> triggersRead(EvFileReader& reader) {
    std::vector<test_codec::Trigger> triggers;
    const int id = reader.addTriggerCallback(
        [&triggers](const TriggerRecord& t) { triggers.push_back({t.timestampUs, t.id, static_cast<std::uint8_t>(t.polarity)}); });
    std::uint64_t start = 0;
    reader.getStartTimestamp(start);
    reader.seek(start);
    while (!reader.atEnd()) reader.readNext(50'000);
    reader.removeTriggerCallback(id);
    return triggers;
}

// The fixture with only the messages `keep` says yes to (by index).
template <class Keep>
std::vector<bag::Packet> packetsKept(const BagFixture& f, std::size_t topic, Keep keep) {
    std::vector<bag::Packet> packets;
    for (std::size_t k = 0; k < f.messages.size(); ++k) {
        if (f.messages[k].topic != topic || !keep(k)) continue;
        if (auto p = bag::parseCdr(f.messages[k].data)) packets.push_back(*p);
    }
    return packets;
}

std::vector<test_codec::Event> libcaerEventsOf(const std::vector<bag::Packet>& packets) {
    std::vector<test_codec::Event> out;
    for (const auto& e : bag::decodeLibcaer(packets)) out.push_back({e.tNs / 1000, e.x, e.y, e.p});
    return out;
}

// Every container form with every encoding: the events and triggers the
// codec reads from the topic's payloads, read back whole and in spans, the
// other topics left alone.
class Ros2BagForms : public ::testing::TestWithParam<std::tuple<BagForm, Encoding>> {};

TEST_P(Ros2BagForms, ReadTheFirstEventPacketTopicAsTheCodecDoes) {
    const auto [form, encoding] = GetParam();
    std::mt19937_64 rng(1234 + static_cast<unsigned>(form) * 7 + static_cast<unsigned>(encoding));
    BagFixture f = fixtureOf(encoding, rng);
    addOtherTopics(f, rng);
    ScratchDir dir;
    const std::string path = dir.file(isDb3(form) ? "bag.db3" : "bag.mcap");
    writeBag(form, f, path);
    const FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << opening.refusal;
    EvFileReader& reader = *opening.reader;
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(asTuples(eventsOf(reader)), asTuples(f.events));
    EXPECT_EQ(asTuples(triggersRead(reader)), asTuples(f.triggers));
    EXPECT_EQ(reader.getWidth(), f.width);
    EXPECT_EQ(reader.getHeight(), f.height);
    EXPECT_EQ(exerciseFileReader(reader, 99), "");
    const FileFormat format = reportOf(reader).fileFormat();
    EXPECT_EQ(format.name, "ROS 2 bag");
    EXPECT_NE(format.detail.find(isDb3(form) ? "SQLite" : "MCAP"), std::string::npos) << format.detail;
    EXPECT_NE(format.detail.find("topic " + f.topics[2].name + ", " + encodingName(encoding)), std::string::npos) << format.detail;
    EXPECT_EQ(format.absoluteTime, encoding != Encoding::Evt3);
    EXPECT_TRUE(reportOf(reader).readStatistics().clean());
}

INSTANTIATE_TEST_SUITE_P(FormsAndEncodings, Ros2BagForms,
                         ::testing::Combine(::testing::Values(BagForm::Db3, BagForm::Db3SchemaV1, BagForm::Db3SchemaV4,
                                                              BagForm::Db3Zstd, BagForm::McapPlain, BagForm::McapLz4,
                                                              BagForm::McapZstd, BagForm::McapNoSummary, BagForm::McapLoose),
                                            ::testing::Values(Encoding::Evt3, Encoding::Libcaer, Encoding::LibcaerCmp)),
                         [](const auto& info) {
                             return std::string(bagFormName(std::get<0>(info.param))) + "_" + encodingName(std::get<1>(info.param));
                         });

// An evt3 topic reads exactly as the .raw file of its payloads joined, in
// every container.
TEST(Ros2BagReader, Evt3PayloadsReadAsTheirJoinedStream) {
    std::mt19937_64 rng(5);
    const BagFixture f = evt3Fixture(rng, 60'000, 150, 1280, 720, 20'000'000);
    std::vector<std::uint16_t> words;
    for (const auto& p : packetsKept(f, 0, [](std::size_t) { return true; })) {
        for (std::size_t at = 0; at < p.payload.size(); at += 2) words.push_back(static_cast<std::uint16_t>(p.payload[at] | p.payload[at + 1] << 8));
    }
    ScratchDir dir;
    const std::string raw = dir.file("joined.raw");
    writeBytes(raw, evt3w::encodeRaw(1280, 720, words));
    const auto fromRaw = EvFileReader::createFileReader(raw);
    ASSERT_TRUE(fromRaw);
    const ReaderAnswers expected = answersOf(*fromRaw);
    for (const BagForm form : {BagForm::Db3, BagForm::McapLz4}) {
        SCOPED_TRACE(bagFormName(form));
        const std::string path = dir.file(std::string("bag") + (isDb3(form) ? ".db3" : ".mcap"));
        writeBag(form, f, path);
        const auto fromBag = EvFileReader::createFileReader(path);
        ASSERT_TRUE(fromBag);
        EXPECT_EQ(differenceFrom(expected, answersOf(*fromBag), "the joined .raw file"), "");
        EXPECT_EQ(triggersRead(*fromBag).size(), f.triggers.size());
    }
}

// What refuses a bag, and the reason given, in both containers.
TEST(Ros2BagReader, BagsItCannotReadAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(BagFixture&)> change;
        const char* reason;  // in the refusal
    };
    auto eachPacket = [](BagFixture& f, const std::function<void(bag::Packet&)>& edit, unsigned encapsulation = 1) {
        for (auto& m : f.messages) {
            auto p = bag::parseCdr(m.data);
            edit(*p);
            m.data = bag::cdr(*p, encapsulation);
        }
    };
    const std::vector<Case> cases = {
        {"no EventPacket topic", [](BagFixture& f) { f.topics[0].type = "sensor_msgs/msg/Image"; },
         "of type event_camera_msgs/msg/EventPacket"},
        {"mono packets", [&](BagFixture& f) { eachPacket(f, [](bag::Packet& p) { p.encoding = "mono"; }); }, "encoding \"mono\""},
        {"trigger packets", [&](BagFixture& f) { eachPacket(f, [](bag::Packet& p) { p.encoding = "trigger"; }); },
         "encoding \"trigger\""},
        {"an unknown encoding", [&](BagFixture& f) { eachPacket(f, [](bag::Packet& p) { p.encoding = "evt4"; }); },
         "encoding \"evt4\""},
        {"big-endian payloads", [&](BagFixture& f) { eachPacket(f, [](bag::Packet& p) { p.bigEndianPayload = true; }); },
         "big-endian payloads"},
        {"big-endian CDR", [&](BagFixture& f) { eachPacket(f, [](bag::Packet&) {}, 0x0000); }, "big-endian CDR"},
        {"XCDR2", [&](BagFixture& f) { eachPacket(f, [](bag::Packet&) {}, 0x0007); }, "encapsulation 0x0007"},
        {"JSON messages", [](BagFixture& f) { f.topics[0].serialization = "json"; }, "serialised as \"json\", not as CDR"},
        {"a sensor past 4096", [&](BagFixture& f) { eachPacket(f, [](bag::Packet& p) { p.width = 5000; }); },
         "sensor of 5000 x 480"},
        {"a sensor of no pixels", [&](BagFixture& f) { eachPacket(f, [](bag::Packet& p) { p.height = 0; }); },
         "sensor of 640 x 0"},
        // (Without a summary, a channel without messages is never written.)
        {"no messages", [](BagFixture& f) { f.messages.clear(); }, "holds no "},
        {"only damaged messages", [](BagFixture& f) { for (auto& m : f.messages) m.data.resize(30); },
         "holds no EventPacket that reads"},
    };
    ScratchDir dir;
    for (const BagForm form : {BagForm::Db3, BagForm::McapZstd, BagForm::McapNoSummary}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(bagFormName(form)) + ": " + c.name);
            std::mt19937_64 rng(3);
            BagFixture f = evt3Fixture(rng, 2000, 5);
            c.change(f);
            const std::string path = dir.file(std::string(c.name) + (isDb3(form) ? ".db3" : ".mcap"));
            writeBag(form, f, path);
            const FileOpening opening = openFileReader(path);
            EXPECT_FALSE(opening.reader);
            EXPECT_NE(opening.refusal.find(c.reason), std::string::npos) << opening.refusal;
        }
    }
    // A bag with the tables but no topic at all.
    const std::string empty = dir.file("empty.db3");
    ASSERT_TRUE(bag::writeDb3(empty, {}, {}));
    const FileOpening emptyBag = openFileReader(empty);
    EXPECT_FALSE(emptyBag.reader);
    EXPECT_NE(emptyBag.refusal.find("of type event_camera_msgs/msg/EventPacket"), std::string::npos) << emptyBag.refusal;
}

TEST(Ros2BagReader, ASqliteDatabaseWithoutTheBagTablesIsRefusedAsNoBag) {
    ScratchDir dir;
    const std::string path = dir.file("notes.db3");
    {
        // A database of the codec's bag, its tables renamed.
        std::mt19937_64 rng(1);
        const BagFixture f = evt3Fixture(rng, 100, 1);
        // Schema 1 without the timestamp index: nothing else names the table.
        ASSERT_TRUE(bag::writeDb3(path, f.topics, f.messages, {1, false, false}));
    }
    auto bytes = readBytes(path);
    // The table "messages" becomes "messagez", in the schema's name columns
    // and its text alike: the database is whole, but no bag.
    const std::string table = "messages";
    int renamed = 0;
    for (auto at = std::search(bytes.begin(), bytes.end(), table.begin(), table.end()); at != bytes.end();
         at = std::search(at + 1, bytes.end(), table.begin(), table.end())) {
        *(at + static_cast<std::ptrdiff_t>(table.size()) - 1) = 'z';
        ++renamed;
    }
    ASSERT_GE(renamed, 3);
    writeBytes(path, bytes);
    const FileOpening opening = openFileReader(path);
    EXPECT_FALSE(opening.reader);
    EXPECT_NE(opening.refusal.find("not a ROS 2 bag"), std::string::npos) << opening.refusal;
}

// Messages stored in another order than their log times: decoded by log
// time (then file order), so that an evt3 stream joins as recorded.
TEST(Ros2BagReader, PacketsOutOfLogTimeOrderAreDecodedInLogTimeOrder) {
    for (const Encoding encoding : {Encoding::Evt3, Encoding::LibcaerCmp}) {
        for (const BagForm form : {BagForm::Db3, BagForm::McapPlain, BagForm::McapNoSummary, BagForm::McapLoose}) {
            SCOPED_TRACE(std::string(bagFormName(form)) + " " + encodingName(encoding));
            std::mt19937_64 rng(77);
            BagFixture f = fixtureOf(encoding, rng);
            // Neighbours swapped in the file, and a stretch written reversed.
            for (std::size_t k = 0; k + 1 < f.messages.size(); k += 5) std::swap(f.messages[k], f.messages[k + 1]);
            std::reverse(f.messages.begin() + 10, f.messages.begin() + 20);
            // Two packets at one log time keep their file order.
            f.messages[33].logTimeNs = f.messages[32].logTimeNs;
            ScratchDir dir;
            const std::string path = dir.file(isDb3(form) ? "bag.db3" : "bag.mcap");
            writeBag(form, f, path, nullptr, 4096);
            const auto reader = EvFileReader::createFileReader(path);
            ASSERT_TRUE(reader);
            EXPECT_EQ(asTuples(eventsOf(*reader)), asTuples(f.events));
            EXPECT_EQ(exerciseFileReader(*reader, 5), "");
        }
    }
}

// A chunk whose CRC does not match is left out, with or without the
// summary; every other chunk is read.
TEST(Ros2BagReader, AChunkWithABadCrcIsSkippedAndTheRestRead) {
    for (const bool summary : {true, false}) {
        for (const std::string compression : {"", "lz4"}) {
            SCOPED_TRACE(std::string(summary ? "summary" : "no summary") + ", compression \"" + compression + "\"");
            std::mt19937_64 rng(8);
            const BagFixture f = libcaerFixture(rng, 30, 200, false);
            bag::McapOptions options;
            options.summary = summary;
            options.compression = compression;
            options.chunkBytes = 8000;
            std::vector<bag::McapChunkPlace> chunks;
            auto bytes = bag::encodeMcap(f.topics, f.messages, options, &chunks);
            ASSERT_GE(chunks.size(), 4u);
            const bag::McapChunkPlace& bad = chunks[2];
            // The stored CRC (of the uncompressed records) made wrong: the
            // chunk decompresses but does not verify.
            const std::size_t crcAt = bad.offset + 9 + 24;
            bytes[crcAt] ^= 0x40;
            ScratchDir dir;
            const std::string path = dir.file("bag.mcap");
            writeBytes(path, bytes);
            const auto reader = EvFileReader::createFileReader(path);
            ASSERT_TRUE(reader);
            const auto kept = packetsKept(f, 0, [&](std::size_t k) { return k < bad.firstMessage || k >= bad.firstMessage + bad.messages; });
            EXPECT_EQ(asTuples(eventsOf(*reader)), asTuples(libcaerEventsOf(kept)));
            const FileReadStatistics stats = reportOf(*reader).readStatistics();
            EXPECT_EQ(stats.skippedPackets, summary ? bad.messages : 1u) << "messages from the summary, else the chunk";
            ASSERT_FALSE(stats.notes.empty());
            EXPECT_EQ(stats.notes[0].offset, bad.offset);
            EXPECT_EQ(exerciseFileReader(*reader, 2), "");
        }
    }
}

// A summary that does not verify, or whose indexes do not lead to their
// records, is not trusted: the data is walked, and every message read.
TEST(Ros2BagReader, ASummaryThatDoesNotVerifyIsPassedOverForTheData) {
    std::mt19937_64 rng(16);
    BagFixture f = libcaerFixture(rng, 20, 100, false);
    addOtherTopics(f, rng);
    bag::McapOptions options;
    options.chunkBytes = 3000;
    std::vector<bag::McapChunkPlace> chunks;
    const auto bytes = bag::encodeMcap(f.topics, f.messages, options, &chunks);
    ASSERT_GE(chunks.size(), 3u);
    // The footer: summary_start, summary_offset_start, summary_crc.
    const std::size_t footer = bytes.size() - 8 - 20;
    std::uint64_t summaryStart = 0;
    std::memcpy(&summaryStart, bytes.data() + footer, 8);
    struct Damage {
        const char* name;
        std::function<void(test_codec::Bytes&)> apply;
    };
    const std::vector<Damage> damages = {
        {"its CRC", [&](test_codec::Bytes& b) { b[footer + 16] ^= 1; }},
        {"a byte of it", [&](test_codec::Bytes& b) { b[summaryStart + 40] ^= 0x10; }},
        {"a chunk index pointing elsewhere, its CRC made to match",
         [&](test_codec::Bytes& b) {
             // The first ChunkIndex's chunk_start_offset, moved by one.
             const std::uint64_t at = chunks[0].offset;
             const auto found = std::search(b.begin() + static_cast<std::ptrdiff_t>(summaryStart), b.end(),
                                            reinterpret_cast<const std::uint8_t*>(&at), reinterpret_cast<const std::uint8_t*>(&at) + 8);
             ASSERT_NE(found, b.end());
             *found += 1;
             const std::uint32_t crc = bag::crc32(b.data() + summaryStart, footer + 16 - summaryStart);
             std::memcpy(b.data() + footer + 16, &crc, 4);
         }},
    };
    ScratchDir dir;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        auto damaged = bytes;
        d.apply(damaged);
        const std::string path = dir.file("bag.mcap");
        writeBytes(path, damaged);
        const auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        EXPECT_EQ(asTuples(eventsOf(*reader)), asTuples(f.events));
    }
}

// A file cut short (no footer, no summary): the chunks before the cut are
// read, and the reader says the file was truncated.
TEST(Ros2BagReader, ACutMcapFileReadsTheChunksBeforeTheCut) {
    std::mt19937_64 rng(9);
    const BagFixture f = libcaerFixture(rng, 30, 200, true);
    bag::McapOptions options;
    options.chunkBytes = 8000;
    options.compression = "zstd";
    std::vector<bag::McapChunkPlace> chunks;
    auto bytes = bag::encodeMcap(f.topics, f.messages, options, &chunks);
    ASSERT_GE(chunks.size(), 5u);
    const bag::McapChunkPlace& cut = chunks[3];
    bytes.resize(cut.offset + cut.length / 2);
    ScratchDir dir;
    const std::string path = dir.file("cut.mcap");
    writeBytes(path, bytes);
    const auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    const auto kept = packetsKept(f, 0, [&](std::size_t k) { return k < cut.firstMessage; });
    EXPECT_EQ(asTuples(eventsOf(*reader)), asTuples(libcaerEventsOf(kept)));
    EXPECT_TRUE(reportOf(*reader).readStatistics().truncated);
    EXPECT_EQ(exerciseFileReader(*reader, 4), "");
}

// A message whose CDR runs past its end, and messages unlike the topic's
// packets, are skipped; the others read.
TEST(Ros2BagReader, DamagedOrForeignMessagesAreSkipped) {
    for (const BagForm form : {BagForm::Db3, BagForm::McapLz4}) {
        SCOPED_TRACE(bagFormName(form));
        std::mt19937_64 rng(10);
        BagFixture f = libcaerFixture(rng, 20, 150, false);
        const std::vector<std::size_t> damaged = {3, 7, 8, 12, 15};
        {
            auto& m = f.messages[3].data;  // the events' count past the end
            const std::size_t countAt = m.size() - 150 * 8 - 4;
            m[countAt + 3] = 0x7F;
        }
        f.messages[7].data.resize(f.messages[7].data.size() - 9);  // cut inside the payload
        auto edit = [&f](std::size_t k, const std::function<void(bag::Packet&)>& change) {
            auto p = bag::parseCdr(f.messages[k].data);
            change(*p);
            f.messages[k].data = bag::cdr(*p);
        };
        edit(8, [](bag::Packet& p) { p.encoding = "libcaer_cmp"; });
        edit(12, [](bag::Packet& p) { p.width = 640; });
        edit(15, [](bag::Packet& p) { p.bigEndianPayload = true; });
        ScratchDir dir;
        const std::string path = dir.file(isDb3(form) ? "bag.db3" : "bag.mcap");
        writeBag(form, f, path);
        const auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        const auto kept = packetsKept(f, 0, [&](std::size_t k) { return std::find(damaged.begin(), damaged.end(), k) == damaged.end(); });
        EXPECT_EQ(asTuples(eventsOf(*reader)), asTuples(libcaerEventsOf(kept)));
        EXPECT_EQ(reportOf(*reader).readStatistics().skippedPackets, damaged.size());
    }
}

// Lost packets: the gap is noted; after it, items wait for the next
// TIME_HIGH, which steps forward from the time high before the gap (a wrap
// when below it), and events wait for a row, vectors for a base.
TEST(Ros2BagReader, LostEvt3PacketsAreNotedAndTimeStepsForwardAfterThem) {
    using namespace test_codec::evt3;
    const std::vector<std::uint16_t> before = {timeHigh(3000), timeLow(10), addrY(5), addrX(1, 1), vectBaseX(100, 0), vect8(0x03)};
    // Words after the gap: a row and an event of a row set in the lost
    // words, a vector without a base, then a TIME_HIGH below the one
    // before by less than half the range (damage, were no packet lost).
    const std::vector<std::uint16_t> after = {addrX(7, 0), vect12(0x0F), timeHigh(2500), addrX(8, 1), addrY(6), addrX(9, 1),
                                              timeLow(20), addrX(11, 0), vect8(0x01), vectBaseX(40, 1), vect8(0x01)};
    const std::vector<std::uint16_t> later = {timeHigh(2600), timeLow(1), addrX(12, 1)};
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "seq gap of 2" : "no gap");
        BagFixture f;
        f.width = 640;
        f.height = 480;
        f.topics = {{"/events"}};
        const std::vector<std::vector<std::uint16_t>> payloads = {before, after, later};
        const std::vector<std::uint64_t> seqs = {41, lost ? 44u : 42u, lost ? 45u : 43u};
        for (std::size_t k = 0; k < payloads.size(); ++k) {
            f.messages.push_back({0, logTimeOf(k), bag::cdr(packetOf(f, "evt3", seqs[k], 0, bag::cutWords(payloads[k], {})[0]))});
        }
        ScratchDir dir;
        const std::string path = dir.file("gap.db3");
        writeBag(BagForm::Db3, f, path);
        const auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        const std::uint64_t t0 = (3000u << 12) | 10;
        std::vector<Event> expected = {{t0, 1, 5, 1}, {t0, 100, 5, 0}, {t0, 101, 5, 0}};
        const FileReadStatistics stats = reportOf(*reader).readStatistics();
        if (lost) {
            // 2500 < 3000: one wrap. TIME_LOW 10 is kept across the TIME_HIGH.
            const std::uint64_t base = (std::uint64_t{1} << 24) | (2500u << 12);
            expected.push_back({base | 10, 9, 6, 1});
            expected.push_back({base | 20, 11, 6, 0});
            expected.push_back({base | 20, 40, 6, 1});
            expected.push_back({(std::uint64_t{1} << 24) | (2600u << 12) | 1, 12, 6, 1});
            EXPECT_EQ(stats.sequenceGaps, 2u);
            ASSERT_EQ(stats.notes.size(), 1u);
            EXPECT_EQ(stats.notes[0].kind, FileReadNote::Kind::SequenceGap);
            EXPECT_EQ(stats.notes[0].timestampUs, t0);
        } else {
            // One stream: the row and base x carry on, and the TIME_HIGH
            // below is damage, after which time never gets back.
            for (const unsigned x : {7u, 108u, 109u, 110u, 111u}) expected.push_back({t0, x, 5, 0});
            EXPECT_TRUE(stats.clean());
        }
        EXPECT_EQ(asTuples(eventsOf(*reader)), expected);
    }
}

// The opening pass on several threads makes the index one thread makes,
// checkpoint for checkpoint, across gaps, skipped messages and wraps.
TEST(Ros2BagReader, TheParallelPassMakesTheSequentialIndex) {
    std::mt19937_64 rng(11);
    // Long pauses, so that the 24-bit time wraps inside stretches.
    BagFixture evt3 = evt3Fixture(rng, 1'200'000, 400, 1280, 720, 1'000'000);
    for (std::size_t k = 37; k < evt3.messages.size(); k += 61) {
        auto p = bag::parseCdr(evt3.messages[k].data);
        p->seq += 5;  // every packet after it: one gap
        evt3.messages[k].data = bag::cdr(*p);
        for (std::size_t later = k + 1; later < evt3.messages.size(); ++later) {
            auto q = bag::parseCdr(evt3.messages[later].data);
            q->seq += 5;
            evt3.messages[later].data = bag::cdr(*q);
        }
    }
    evt3.messages[90].data.resize(20);
    BagFixture caer = libcaerFixture(rng, 1000, 200, true);
    IndexPassPlan one;
    one.threads = 1;
    IndexPassPlan many;
    many.threads = 4;
    many.minStretchChunks = 1;
    many.stretchesPerThread = 2;
    ScratchDir dir;
    auto compare = [&](const BagFixture& f, auto decoder, const std::string& name) {
        using Reader = BagFileReader<decltype(decoder)>;
        for (const BagForm form : {BagForm::Db3, BagForm::McapZstd}) {
            SCOPED_TRACE(name + " " + bagFormName(form));
            const std::string path = dir.file(name + (isDb3(form) ? ".db3" : ".mcap"));
            writeBag(form, f, path);
            const auto single = makeRos2BagReaderFactory({}, one)->tryOpen(path);
            const auto parallel = makeRos2BagReaderFactory({}, many)->tryOpen(path);
            ASSERT_TRUE(single && parallel);
            const auto& a = dynamic_cast<const Reader&>(*single).bagIndex();
            const auto& b = dynamic_cast<const Reader&>(*parallel).bagIndex();
            EXPECT_EQ(a.stretches, 1u);
            EXPECT_EQ(b.stretches, 8u);
            ASSERT_GT(a.runs.size(), 32u) << "stretches of several runs, so that guesses come to agree";
            ASSERT_EQ(a.runs.size(), b.runs.size());
            for (std::size_t i = 0; i < a.runs.size(); ++i) {
                ASSERT_EQ(a.runs[i].offset, b.runs[i].offset) << i;
                ASSERT_TRUE(a.runs[i].state == b.runs[i].state) << i;
                ASSERT_EQ(a.runs[i].items, b.runs[i].items) << i;
                ASSERT_EQ(a.runs[i].minTime, b.runs[i].minTime) << i;
                ASSERT_EQ(a.runs[i].maxTime, b.runs[i].maxTime) << i;
            }
            EXPECT_EQ(a.messages, b.messages);
            EXPECT_EQ(a.start, b.start);
            EXPECT_EQ(a.end, b.end);
            EXPECT_EQ(a.events, b.events);
            const auto sa = reportOf(*single).readStatistics();
            const auto sb = reportOf(*parallel).readStatistics();
            EXPECT_EQ(sa.sequenceGaps, sb.sequenceGaps);
            EXPECT_EQ(sa.skippedPackets, sb.skippedPackets);
            EXPECT_EQ(sa.notes.size(), sb.notes.size());
            EXPECT_EQ(answersOf(*single).events.size(), a.events);
            EXPECT_EQ(differenceFrom(answersOf(*single), answersOf(*parallel), "the single-threaded pass"), "");
        }
    };
    compare(evt3, Evt3PacketDecoder(1280, 720), "evt3");
    compare(caer, LibcaerPacketDecoder(346, 260), "libcaer");
    // The packets lost: seq steps of more than one between packets that
    // read (the damaged one among them).
    std::uint64_t lost = 0;
    std::optional<std::uint64_t> seq;
    for (const auto& m : evt3.messages) {
        const auto p = bag::parseCdr(m.data);
        if (!p) continue;
        if (seq && p->seq > *seq + 1) lost += p->seq - *seq - 1;
        seq = p->seq;
    }
    EXPECT_EQ(lost, 5u * 6 + 1);
    EXPECT_EQ(reportOf(*EvFileReader::createFileReader(dir.file("evt3.db3"))).readStatistics().sequenceGaps, lost);
}

// A second reader of a bag that one has open shares its index; an open
// asked to give up gives up.
TEST(Ros2BagReader, SecondReadersShareTheIndexAndAnOpenCanBeCancelled) {
    std::mt19937_64 rng(12);
    const BagFixture f = evt3Fixture(rng, 30'000, 100);
    ScratchDir dir;
    const std::string path = dir.file("bag.mcap");
    writeBag(BagForm::McapPlain, f, path);
    const auto factory = makeRos2BagReaderFactory();
    const auto first = factory->tryOpen(path);
    const auto second = factory->tryOpen(path);
    ASSERT_TRUE(first && second);
    using Reader = BagFileReader<Evt3PacketDecoder>;
    EXPECT_EQ(&dynamic_cast<const Reader&>(*first).bagIndex(), &dynamic_cast<const Reader&>(*second).bagIndex());
    EXPECT_EQ(differenceFrom(answersOf(*first), answersOf(*second), "the first reader"), "");

    // Asked during the listing and the pass: a request that says give up
    // gets no reader and no reason; one that never does gets its reader.
    FileOpenRequest request;
    request.path = dir.file("other.db3");
    writeBag(BagForm::Db3, f, request.path);
    std::atomic<int> asked{0};
    request.cancelled = [&asked] {
        ++asked;
        return true;
    };
    EXPECT_FALSE(makeRos2BagReaderFactory()->tryOpenRequest(request));
    EXPECT_TRUE(request.refusal.empty()) << request.refusal;
    EXPECT_GT(asked.load(), 0);
    request.cancelled = [] { return false; };
    EXPECT_TRUE(makeRos2BagReaderFactory()->tryOpenRequest(request));
}

// libcaer packets whose times go back (a time_base that moves back) are
// read through a sorted copy.
TEST(Ros2BagReader, LibcaerPacketsOutOfTimeOrderAreReadSorted) {
    std::mt19937_64 rng(13);
    BagFixture f = libcaerFixture(rng, 12, 100, false);
    for (std::size_t k = 4; k < 8; ++k) {
        auto p = bag::parseCdr(f.messages[k].data);
        p->timeBaseNs -= 50'000'000'000ull;
        f.messages[k].data = bag::cdr(*p);
    }
    ScratchDir dir;
    const std::string path = dir.file("bag.db3");
    writeBag(BagForm::Db3, f, path);
    const auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    auto expected = libcaerEventsOf(packetsKept(f, 0, [](std::size_t) { return true; }));
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    EXPECT_EQ(asTuples(eventsOf(*reader)), asTuples(expected));
    EXPECT_TRUE(reportOf(*reader).readStatistics().sortedCopy);
    EXPECT_EQ(exerciseFileReader(*reader, 6), "");
}

// Chunks that claim more than a reader takes are left out at once: a file
// of a few bytes cannot make a reader take gigabytes.
TEST(Ros2BagReader, ChunksClaimingHugeSizesAreSkippedWithoutTakingTheirMemory) {
    std::mt19937_64 rng(14);
    const BagFixture f = libcaerFixture(rng, 10, 100, false);
    bag::McapOptions options;
    options.chunkBytes = 2000;
    options.crcs = false;
    std::vector<bag::McapChunkPlace> chunks;
    auto bytes = bag::encodeMcap(f.topics, f.messages, options, &chunks);
    ASSERT_GE(chunks.size(), 3u);
    // uncompressed_size of chunk 1: 1 TiB.
    const std::size_t at = chunks[1].offset + 9 + 16;
    const std::uint64_t huge = std::uint64_t{1} << 40;
    std::memcpy(bytes.data() + at, &huge, 8);
    ScratchDir dir;
    for (const bool summary : {true, false}) {
        auto copy = bytes;
        if (!summary) copy.resize(copy.size() - 8);  // no closing magic: the data is walked
        const std::string path = dir.file(summary ? "a.mcap" : "b.mcap");
        writeBytes(path, copy);
        const auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        const auto kept = packetsKept(f, 0, [&](std::size_t k) { return k < chunks[1].firstMessage || k >= chunks[1].firstMessage + chunks[1].messages; });
        EXPECT_EQ(asTuples(eventsOf(*reader)), asTuples(libcaerEventsOf(kept)));
        EXPECT_GT(reportOf(*reader).readStatistics().skippedPackets, 0u);
    }
}

}  // namespace
}  // namespace quorvel
