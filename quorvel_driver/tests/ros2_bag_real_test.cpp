// The two real ROS 2 bags of ../shared/real, which other tools wrote, for
// what their row of facts (real_recordings.json, which
// real_recordings_test.cpp holds every reader to) does not say: the evt3
// bag the same on every decoding path and as its own EVT 3.0 stream
// extracted into a .raw file, the libcaer bag in time order across its
// rollover, what the reader says of each bag, and the test codec's reading
// of them, which the bags the other tests write rely on.
#include <gtest/gtest.h>

#include <filesystem>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "files/bag_file_reader.h"
#include "formats/evt3_packet_decoder.h"
#include "formats/libcaer_packet_decoder.h"
#include "quorvel/file_report.h"
#include "real_recordings.h"
#include "ros2_bag_test_support.h"
#include "simd/simd_path.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

// The path of a real recording, or "" (and the test skips, naming why).
std::string realBag(const std::string& name) {
    const auto dir = realRecordingsDir();
    return dir && std::filesystem::is_regular_file(*dir / name) ? (*dir / name).string() : std::string();
}

#define REAL_BAG_OR_SKIP(variable, name)                                                                         \
    const std::string variable = realBag(name);                                                                  \
    if (variable.empty()) GTEST_SKIP() << "no real recording " << name << " (" << realRecordingsAbsence() << ")"

std::vector<Trigger> triggersOf(EvFileReader& reader) {
    std::vector<Trigger> triggers;
    const int id = reader.addTriggerCallback(
        [&triggers](const TriggerRecord& t) { triggers.emplace_back(t.timestampUs, t.id, t.polarity); });
    std::uint64_t start = 0, end = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    reader.seek(start);
    while (!reader.atEnd()) reader.readNext(100'000);
    reader.removeTriggerCallback(id);
    return triggers;
}

std::vector<EventRecord> wholeRead(EvFileReader& reader) {
    std::uint64_t start = 0, end = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    const auto all = reader.readRange(start, end - start);
    return all ? std::vector<EventRecord>(all->begin(), all->end()) : std::vector<EventRecord>{};
}

std::vector<bag::Packet> packetsOf(const std::string& path) {
    std::vector<bag::Packet> packets;
    for (const bag::Message& m : bag::readDb3(path)) {
        const auto packet = bag::parseCdr(m.data);
        EXPECT_TRUE(packet.has_value());
        if (packet) packets.push_back(*packet);
    }
    return packets;
}

// The row's triggers as the reader's callbacks give them.
std::vector<Trigger> triggersOf(const RealRecording& row) {
    std::vector<Trigger> out;
    for (const RealTrigger& t : row.triggers) out.emplace_back(t.t, t.channel, t.value);
    return out;
}

// Every decoding path gives the plain path's events and triggers, keeps
// every promise of the interface, and says what the bag is.
TEST(RealRos2Bags, TheEvt3BagReadsTheSameOnEveryDecodingPath) {
    REAL_BAG_OR_SKIP(path, "ros2_evt3_triggers.db3");
    const RealRecording& row = realRecording("ros2_evt3_triggers.db3");
    std::vector<Event> plainEvents;
    std::vector<Trigger> plainTriggers;
    for (const simd::Path p : simd::supportedPaths()) {
        SCOPED_TRACE(std::string(simd::name(p)));
        const simd::PathOverride use(p);
        const FileOpening opening = openFileReader(path);
        ASSERT_TRUE(opening.reader) << opening.refusal;
        EvFileReader& reader = *opening.reader;
        const auto events = asTuples(wholeRead(reader));
        const auto triggers = triggersOf(reader);
        ASSERT_EQ(events.size(), row.events);
        EXPECT_EQ(triggers, triggersOf(row));

        const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader);
        ASSERT_NE(report, nullptr);
        EXPECT_EQ(report->fileFormat().detail, "SQLite, schema 3 (humble), topic /event_camera/events, evt3");
        const auto* bagReader = dynamic_cast<const BagFileReader<Evt3PacketDecoder>*>(&reader);
        ASSERT_NE(bagReader, nullptr);
        EXPECT_EQ(bagReader->bagIndex().messages.size(), row.messages.value_or(0));

        EXPECT_EQ(exerciseFileReader(reader, 26), "");
        if (p == simd::Path::Plain) {
            plainEvents = events;
            plainTriggers = triggers;
        } else {
            EXPECT_EQ(events, plainEvents);
            EXPECT_EQ(triggers, plainTriggers);
        }
    }
}

TEST(RealRos2Bags, TheEvt3BagReadsAsItsStreamExtractedIntoARawFile) {
    REAL_BAG_OR_SKIP(path, "ros2_evt3_triggers.db3");
    const RealRecording& row = realRecording("ros2_evt3_triggers.db3");
    ScratchDir dir;
    std::vector<std::uint16_t> words;
    for (const bag::Packet& p : packetsOf(path)) {
        ASSERT_EQ(p.payload.size() % 2, 0u);
        for (std::size_t at = 0; at < p.payload.size(); at += 2) words.push_back(static_cast<std::uint16_t>(p.payload[at] | p.payload[at + 1] << 8));
    }
    const std::string raw = dir.file("extracted.raw");
    writeBytes(raw, test_codec::evt3::encodeRaw(row.width, row.height, words));
    const auto fromBag = EvFileReader::createFileReader(path);
    const auto fromRaw = EvFileReader::createFileReader(raw);
    ASSERT_TRUE(fromBag && fromRaw);
    EXPECT_EQ(answersOf(*fromBag).events.size(), row.events);
    EXPECT_EQ(differenceFrom(answersOf(*fromRaw), answersOf(*fromBag), "the extracted .raw file"), "");
    EXPECT_EQ(triggersOf(*fromBag), triggersOf(*fromRaw));
    // Spans anywhere, read from checkpoints and from where the last read
    // stopped: the same events as the .raw file's.
    std::uint64_t start = 0, end = 0;
    fromRaw->getStartTimestamp(start);
    fromRaw->getEndTimestamp(end);
    SpanRandom random(7);
    for (int i = 0; i < 200; ++i) {
        const std::uint64_t from = start + random.upTo(end - start);
        const std::uint64_t length = random.upTo(i % 2 == 0 ? 5'000 : 400'000);
        const auto a = fromBag->readRange(from, length);
        const auto b = fromRaw->readRange(from, length);
        ASSERT_EQ(a->size(), b->size()) << "readRange(" << from << ", " << length << ")";
        for (std::size_t k = 0; k < a->size(); ++k) ASSERT_TRUE(sameEvent((*a)[k], (*b)[k]));
    }
    EXPECT_EQ(sweepLikeTheTimeline(*fromBag), sweepLikeTheTimeline(*fromRaw));
}

TEST(RealRos2Bags, TheLibcaerBagReadsInTimeOrderAcrossTheRollover) {
    REAL_BAG_OR_SKIP(path, "ros2_libcaer_rollover.db3");
    const RealRecording& row = realRecording("ros2_libcaer_rollover.db3");
    const FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << opening.refusal;
    EvFileReader& reader = *opening.reader;
    const auto events = wholeRead(reader);
    ASSERT_EQ(events.size(), row.events);
    // The row's checksum is of the times in ns: each packet's time_base
    // ends in the same nanoseconds, which microseconds drop.
    ASSERT_TRUE(row.sums.has_value());
    for (const bag::Packet& p : packetsOf(path)) ASSERT_EQ(p.timeBaseNs % 1000, row.sums->timeNsRemainder);
    // In time order across the rollover: the wrap between two packets is
    // the driver's, not counted again (that would add 35.8 minutes).
    std::uint64_t largestStep = 0;
    for (std::size_t i = 1; i < events.size(); ++i) {
        ASSERT_GE(events[i].timestampUs, events[i - 1].timestampUs);
        largestStep = std::max(largestStep, events[i].timestampUs - events[i - 1].timestampUs);
    }
    EXPECT_LT(largestStep, 100'000u);

    const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->fileFormat().detail, "SQLite, schema 3 (humble), topic /event_camera/events, libcaer");
    const auto* bagReader = dynamic_cast<const BagFileReader<LibcaerPacketDecoder>*>(&reader);
    ASSERT_NE(bagReader, nullptr);
    EXPECT_EQ(bagReader->bagIndex().messages.size(), row.messages.value_or(0));
    EXPECT_EQ(exerciseFileReader(reader, 3), "");
}

// The sums of the table's rows over what a decoder found.
struct Tally {
    std::uint64_t count = 0, on = 0, timeNs = 0, x = 0, y = 0;
    bool operator==(const Tally&) const = default;
};

void PrintTo(const Tally& t, std::ostream* out) {
    *out << t.count << " events (" << t.on << " ON), sums t " << t.timeNs << " ns, x " << t.x << ", y " << t.y;
}

Tally tallyOf(const RealRecording& row) {
    return {row.events, row.onEvents, row.sums ? row.sums->timeNs : 0, row.sums ? row.sums->x : 0, row.sums ? row.sums->y : 0};
}

// The codec is the oracle of the bags the other tests write: it must read
// the real ones as their rows say.
TEST(RealRos2Bags, TheTestCodecReadsThemAsTheirFactsSay) {
    REAL_BAG_OR_SKIP(evt3Path, "ros2_evt3_triggers.db3");
    REAL_BAG_OR_SKIP(caerPath, "ros2_libcaer_rollover.db3");
    const RealRecording& evt3Row = realRecording("ros2_evt3_triggers.db3");
    const RealRecording& caerRow = realRecording("ros2_libcaer_rollover.db3");
    const auto evt3Packets = packetsOf(evt3Path);
    EXPECT_EQ(evt3Packets.size(), evt3Row.messages.value_or(0));
    const test_codec::Decoded decoded = bag::decodeEvt3(evt3Packets);
    Tally evt3;
    for (const auto& e : decoded.events) {
        ++evt3.count;
        evt3.on += e.p;
        evt3.timeNs += e.t * 1000;
        evt3.x += e.x;
        evt3.y += e.y;
    }
    EXPECT_EQ(evt3, tallyOf(evt3Row));
    EXPECT_EQ(decoded.events.front().t, evt3Row.firstUs);
    EXPECT_EQ(decoded.events.back().t, evt3Row.lastUs);
    EXPECT_EQ(asTuples(decoded.triggers), triggersOf(evt3Row));

    const auto caerPackets = packetsOf(caerPath);
    EXPECT_EQ(caerPackets.size(), caerRow.messages.value_or(0));
    Tally caer;
    const auto caerEvents = bag::decodeLibcaer(caerPackets);
    for (const auto& e : caerEvents) {
        ++caer.count;
        caer.on += e.p;
        caer.timeNs += e.tNs;
        caer.x += e.x;
        caer.y += e.y;
    }
    EXPECT_EQ(caer, tallyOf(caerRow));
    EXPECT_EQ(caerEvents.front().tNs / 1000, caerRow.firstUs);
    EXPECT_EQ(caerEvents.back().tNs / 1000, caerRow.lastUs);
    // The driver moved time_base on by the wrap between packets 99 and 100.
    ASSERT_GT(caerPackets.size(), 100u);
    EXPECT_EQ(caerPackets[100].timeBaseNs - caerPackets[99].timeBaseNs, (std::uint64_t{1} << 31) * 1000);
    // No sequence gaps.
    for (const auto* packets : {&evt3Packets, &caerPackets}) {
        for (std::size_t k = 1; k < packets->size(); ++k) EXPECT_EQ((*packets)[k].seq, (*packets)[k - 1].seq + 1);
    }
}

}  // namespace
}  // namespace quorvel
