// The two real ROS 2 bags of ../shared/real (their facts in FACTS.md there),
// which other tools wrote: every fact through createFileReader, the source
// projects' checksums among them; the evt3 bag against its own EVT 3.0
// stream extracted into a .raw file; and the test codec's reading of them,
// which the bags the other tests write rely on.
#include <gtest/gtest.h>

#include <filesystem>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "files/bag_file_reader.h"
#include "formats/evt3_packet_decoder.h"
#include "formats/libcaer_packet_decoder.h"
#include "quorvel/file_report.h"
#include "ros2_bag_test_support.h"
#include "simd/simd_path.h"

#ifndef QUORVEL_SOURCE_ROOT
#error "QUORVEL_SOURCE_ROOT names the repository's root"
#endif

namespace quorvel {
namespace {

using namespace quorvel::testing;

// The folder of real recordings: shared/real beside the repository (a
// worktree's repository lies a folder deeper, so its ancestors count too).
std::filesystem::path realRecordingsDir() {
    for (std::filesystem::path at = std::filesystem::path(QUORVEL_SOURCE_ROOT).parent_path(); !at.empty(); at = at.parent_path()) {
        if (std::filesystem::is_directory(at / "shared" / "real")) return at / "shared" / "real";
        if (at == at.parent_path()) break;
    }
    return std::filesystem::path(QUORVEL_SOURCE_ROOT).parent_path() / "shared" / "real";
}

// The path of a real recording, or "" (and the test skips, naming why).
std::string realBag(const std::string& name) {
    const std::filesystem::path path = realRecordingsDir() / name;
    return std::filesystem::is_regular_file(path) ? path.string() : std::string();
}

#define REAL_BAG_OR_SKIP(variable, name)                                                                         \
    const std::string variable = realBag(name);                                                                  \
    if (variable.empty()) GTEST_SKIP() << "no real recording " << name << " in " << realRecordingsDir().string()

struct Sums {
    std::uint64_t count = 0, on = 0, t = 0, x = 0, y = 0;
};

Sums sumsOf(const std::vector<EventRecord>& events, std::uint64_t timeScale = 1000) {
    Sums s;
    for (const EventRecord& e : events) {
        ++s.count;
        s.on += e.polarity;
        s.t += e.timestampUs * timeScale;
        s.x += e.x;
        s.y += e.y;
    }
    return s;
}

// What FACTS.md says of a bag's span and sensor.
struct SpanFacts {
    std::uint64_t events = 0;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    unsigned width = 0;
    unsigned height = 0;
};

void expectSpanFacts(EvFileReader& reader, const SpanFacts& facts) {
    std::uint64_t start = 0, end = 0, count = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    reader.getEventCount(count);
    EXPECT_EQ(count, facts.events);
    EXPECT_EQ(start, facts.first);
    EXPECT_EQ(end, facts.last + 1);
    EXPECT_EQ(reader.getWidth(), facts.width);
    EXPECT_EQ(reader.getHeight(), facts.height);
}

std::vector<TriggerRecord> triggersOf(EvFileReader& reader) {
    std::vector<TriggerRecord> triggers;
    const int id = reader.addTriggerCallback([&triggers](const TriggerRecord& t) { triggers.push_back(t); });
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

TEST(RealRos2Bags, TheEvt3BagHoldsEveryFactOnEveryDecodingPath) {
    REAL_BAG_OR_SKIP(path, "ros2_evt3_triggers.db3");
    std::vector<EventRecord> plainEvents;
    for (const simd::Path p : simd::supportedPaths()) {
        SCOPED_TRACE(std::string(simd::name(p)));
        const simd::PathOverride use(p);
        const FileOpening opening = openFileReader(path);
        ASSERT_TRUE(opening.reader) << opening.refusal;
        EvFileReader& reader = *opening.reader;
        expectSpanFacts(reader, {82'469, 14'224'870, 15'476'187, 1280, 720});
        const auto events = wholeRead(reader);
        const Sums sums = sumsOf(events);
        EXPECT_EQ(sums.count, 82'469u);
        EXPECT_EQ(sums.on, 41'439u);
        EXPECT_EQ(sums.t, 1'222'326'831'810'000u);
        EXPECT_EQ(sums.x, 42'078'718u);
        EXPECT_EQ(sums.y, 31'656'267u);
        EXPECT_EQ(events.front().timestampUs, 14'224'870u);
        EXPECT_EQ(events.back().timestampUs, 15'476'187u);

        const auto triggers = triggersOf(reader);
        ASSERT_EQ(triggers.size(), 2u);
        EXPECT_EQ(triggers[0].timestampUs, 14'547'491u);
        EXPECT_EQ(triggers[0].polarity, 0);
        EXPECT_EQ(triggers[1].timestampUs, 14'549'491u);
        EXPECT_EQ(triggers[1].polarity, 1);
        std::uint64_t triggerNs = 0, edges = 0;
        for (const auto& t : triggers) {
            EXPECT_EQ(t.id, 0);
            triggerNs += t.timestampUs * 1000;
            edges += t.polarity;
        }
        EXPECT_EQ(triggerNs, 29'096'982'000u);
        EXPECT_EQ(edges, 1u);

        const auto* report = dynamic_cast<const EvFileReaderReport*>(&reader);
        ASSERT_NE(report, nullptr);
        const FileFormat format = report->fileFormat();
        EXPECT_EQ(format.name, "ROS 2 bag");
        EXPECT_EQ(format.detail, "SQLite, schema 3 (humble), topic /event_camera/events, evt3");
        EXPECT_FALSE(format.absoluteTime);
        EXPECT_TRUE(report->readStatistics().clean()) << "105 messages, no sequence gaps";
        const auto* bagReader = dynamic_cast<const BagFileReader<Evt3PacketDecoder>*>(&reader);
        ASSERT_NE(bagReader, nullptr);
        EXPECT_EQ(bagReader->bagIndex().messages.size(), 105u);

        EXPECT_EQ(exerciseFileReader(reader, 26), "");
        if (p == simd::Path::Plain) {
            plainEvents = events;
        } else {
            EXPECT_EQ(asTuples(events), asTuples(plainEvents));
        }
    }
}

TEST(RealRos2Bags, TheEvt3BagReadsAsItsStreamExtractedIntoARawFile) {
    REAL_BAG_OR_SKIP(path, "ros2_evt3_triggers.db3");
    ScratchDir dir;
    std::vector<std::uint16_t> words;
    for (const bag::Packet& p : packetsOf(path)) {
        ASSERT_EQ(p.payload.size() % 2, 0u);
        for (std::size_t at = 0; at < p.payload.size(); at += 2) words.push_back(static_cast<std::uint16_t>(p.payload[at] | p.payload[at + 1] << 8));
    }
    const std::string raw = dir.file("extracted.raw");
    writeBytes(raw, test_codec::evt3::encodeRaw(1280, 720, words));
    const auto fromBag = EvFileReader::createFileReader(path);
    const auto fromRaw = EvFileReader::createFileReader(raw);
    ASSERT_TRUE(fromBag && fromRaw);
    EXPECT_EQ(answersOf(*fromBag).events.size(), 82'469u);
    EXPECT_EQ(differenceFrom(answersOf(*fromRaw), answersOf(*fromBag), "the extracted .raw file"), "");
    const auto bagTriggers = triggersOf(*fromBag);
    const auto rawTriggers = triggersOf(*fromRaw);
    ASSERT_EQ(bagTriggers.size(), rawTriggers.size());
    for (std::size_t i = 0; i < bagTriggers.size(); ++i) {
        EXPECT_EQ(bagTriggers[i].timestampUs, rawTriggers[i].timestampUs);
        EXPECT_EQ(bagTriggers[i].id, rawTriggers[i].id);
        EXPECT_EQ(bagTriggers[i].polarity, rawTriggers[i].polarity);
    }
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

TEST(RealRos2Bags, TheLibcaerBagHoldsEveryFactAcrossTheRollover) {
    REAL_BAG_OR_SKIP(path, "ros2_libcaer_rollover.db3");
    const FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << opening.refusal;
    EvFileReader& reader = *opening.reader;
    expectSpanFacts(reader, {334'331, 1'702'309'120'762'236, 1'702'309'122'762'222, 640, 480});
    const auto events = wholeRead(reader);
    const Sums sums = sumsOf(events);
    EXPECT_EQ(sums.count, 334'331u);
    EXPECT_EQ(sums.on, 181'908u);
    EXPECT_EQ(sums.x, 111'651'612u);
    EXPECT_EQ(sums.y, 82'801'007u);
    // The checksum is of the times in ns: each packet's time_base ends in
    // 18 ns, which microseconds drop.
    for (const bag::Packet& p : packetsOf(path)) ASSERT_EQ(p.timeBaseNs % 1000, 18u);
    EXPECT_EQ(sums.t + 18 * sums.count, 15'762'826'572'202'229'126u);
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
    EXPECT_TRUE(report->fileFormat().absoluteTime);
    EXPECT_TRUE(report->readStatistics().clean());
    const auto* bagReader = dynamic_cast<const BagFileReader<LibcaerPacketDecoder>*>(&reader);
    ASSERT_NE(bagReader, nullptr);
    EXPECT_EQ(bagReader->bagIndex().messages.size(), 201u);
    EXPECT_EQ(exerciseFileReader(reader, 3), "");
}

// The codec is the oracle of the bags the other tests write: it must read
// the real ones as their facts say.
TEST(RealRos2Bags, TheTestCodecReadsThemAsTheirFactsSay) {
    REAL_BAG_OR_SKIP(evt3Path, "ros2_evt3_triggers.db3");
    REAL_BAG_OR_SKIP(caerPath, "ros2_libcaer_rollover.db3");
    const auto evt3Packets = packetsOf(evt3Path);
    ASSERT_EQ(evt3Packets.size(), 105u);
    const test_codec::Decoded decoded = bag::decodeEvt3(evt3Packets);
    Sums sums;
    for (const auto& e : decoded.events) {
        ++sums.count;
        sums.on += e.p;
        sums.t += e.t * 1000;
        sums.x += e.x;
        sums.y += e.y;
    }
    EXPECT_EQ(sums.count, 82'469u);
    EXPECT_EQ(sums.on, 41'439u);
    EXPECT_EQ(sums.t, 1'222'326'831'810'000u);
    EXPECT_EQ(sums.x, 42'078'718u);
    EXPECT_EQ(sums.y, 31'656'267u);
    EXPECT_EQ(asTuples(decoded.triggers), (std::vector<Trigger>{{14'547'491, 0, 0}, {14'549'491, 0, 1}}));

    const auto caerPackets = packetsOf(caerPath);
    ASSERT_EQ(caerPackets.size(), 201u);
    std::uint64_t t = 0, x = 0, y = 0, on = 0;
    const auto caer = bag::decodeLibcaer(caerPackets);
    for (const auto& e : caer) {
        t += e.tNs;
        x += e.x;
        y += e.y;
        on += e.p;
    }
    EXPECT_EQ(caer.size(), 334'331u);
    EXPECT_EQ(t, 15'762'826'572'202'229'126u);
    EXPECT_EQ(x, 111'651'612u);
    EXPECT_EQ(y, 82'801'007u);
    EXPECT_EQ(on, 181'908u);
    // The driver moved time_base on by the wrap between packets 99 and 100.
    EXPECT_EQ(caerPackets[100].timeBaseNs - caerPackets[99].timeBaseNs, (std::uint64_t{1} << 31) * 1000);
    for (const auto* packets : {&evt3Packets, &caerPackets}) {
        for (std::size_t k = 1; k < packets->size(); ++k) EXPECT_EQ((*packets)[k].seq, (*packets)[k - 1].seq + 1);
    }
}

}  // namespace
}  // namespace quorvel
