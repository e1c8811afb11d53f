// What a reader's statistics say of a file with known damage: the damaged
// bytes, the events left out, a cut-off last word and where the first of
// each was met, all found by the opening pass, as the file's maker put them
// there (the words are laid out here, through the test codec).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "quorvel/file_report.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using Bytes = std::vector<std::uint8_t>;
using Kind = FileReadNote::Kind;

constexpr unsigned kWidth = 64;
constexpr unsigned kHeight = 32;

struct DamageCase {
    const char* name;
    Bytes bytes;
    std::uint64_t events;         // what the reader still gives
    std::uint64_t damagedBytes;
    std::uint64_t droppedEvents;
    bool truncated;
    std::optional<std::uint64_t> firstDamageOffset;  // file offsets of the first place of each kind
    std::optional<std::uint64_t> firstDropOffset;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

std::size_t headerBytes(const char* evt, const char* format) {
    return test_codec::evtHeader(evt, format, kWidth, kHeight).size();
}

DamageCase evt3Case() {
    namespace w = test_codec::evt3;
    const std::vector<std::uint16_t> words = {
        w::timeHigh(1), w::timeLow(5), w::addrY(3),
        w::addrX(10, 1),                     // kept
        0x1234,                              // word 4: type 0x1, none the format defines: 2 bytes
        w::addrX(100, 0),                    // word 5: past the sensor's 64 columns: dropped
        w::vectBaseX(60, 1), w::vect12(0xFFF),  // columns 60..71: 4 kept, 8 dropped
        w::addrY(40), w::addrX(5, 1),        // a row past the sensor's 32: dropped
        w::addrY(4),
        w::timeHigh(0),                      // time steps back: 2 bytes
        w::addrX(6, 1), w::addrX(7, 1),      // dropped until time is back
        w::timeHigh(2), w::timeLow(0),
        w::addrX(8, 0),                      // kept
        0xB000,                              // type 0xB: 2 bytes
        w::others(1), w::continued12(5), w::padding(),  // words that carry nothing, no damage
    };
    w::Options options;
    options.cutOffLastWord = true;
    const std::size_t header = headerBytes("3.0", "EVT3");
    return {"Evt3", w::encodeRaw(kWidth, kHeight, words, options), 6, 6, 12, true, header + 2 * 4, header + 2 * 5};
}

DamageCase evt2Case() {
    namespace w = test_codec::evt2;
    const std::vector<std::uint32_t> words = {
        w::event(1, 0, 1, 1),            // word 0: before any time: dropped
        w::timeHigh(10),
        w::event(1, 3, 5, 5),            // kept
        w::event(0, 4, 70, 5),           // past the sensor's columns: dropped
        0x50000000u,                     // word 4: type 0x5, none the format defines: 4 bytes
        w::event(1, 5, 5, 40),           // past its rows: dropped
        w::timeHigh(9),                  // time steps back: 4 bytes
        w::event(1, 1, 1, 1), w::event(1, 2, 2, 2), w::event(0, 3, 3, 3),  // dropped until time is back
        w::timeHigh(11),
        w::event(0, 1, 2, 3),            // kept
        w::others(1), w::continued(2),   // carry nothing, no damage
    };
    w::Options options;
    options.cutOffLastWord = true;
    const std::size_t header = headerBytes("2.0", "EVT2");
    return {"Evt2", w::encodeRaw(kWidth, kHeight, words, options), 2, 8, 6, true, header + 4 * 4, header};
}

DamageCase evt21Case() {
    namespace w = test_codec::evt21;
    const std::vector<std::uint64_t> words = {
        w::timeHigh(10),
        w::eventWord(1, 3, 60, 5, 0xFF),  // word 1: columns 60..67: 4 kept, 4 dropped
        w::word(0x5, 0),                  // word 2: a type the format does not define: 8 bytes
        w::eventWord(0, 3, 0, 40, 0x7),   // past the sensor's rows: 3 dropped
        w::timeHigh(9),                   // time steps back: 8 bytes
        w::eventWord(1, 1, 0, 0, 0xF),    // 4 dropped until time is back
        w::timeHigh(11),
        w::eventWord(1, 0, 0, 0, 0x1),    // kept
        w::word(0xE, 7), w::word(0xF, 9), // carry nothing, no damage
    };
    w::Options options;
    options.cutOffLastWord = true;
    const std::size_t header = headerBytes("2.1", "EVT21");
    return {"Evt21", w::encodeRaw(kWidth, kHeight, words, options), 5, 16, 11, true, header + 8 * 2, header + 8 * 1};
}

DamageCase datCase() {
    const std::vector<test_codec::Event> events = {{1, 5, 5, 1}, {2, 70, 5, 0}, {3, 5, 40, 1}, {4, 6, 6, 0}};
    test_codec::dat::Options options;
    options.cutOffLastRecord = true;
    const Bytes bytes = test_codec::dat::encode(kWidth, kHeight, events, options);
    const std::size_t data = test_codec::dat::encode(kWidth, kHeight, {}).size();
    return {"Dat", bytes, 2, 0, 2, true, std::nullopt, data + 8};
}

DamageCase textCase() {
    const std::string head = "# width=64 height=32\nt,x,y,p\n1,2,3,1\n";
    const std::string text = head + "hello\n2,70,3,0\n3,4,5,1\n1,2\n" + std::string(5000, '9') + "\n4,4,4,0\n";
    // "hello", "1,2" and the line too long to be an event held nothing.
    return {"Text", textBytes(text), 3, 5 + 3 + 5000, 1, false, head.size(), head.size() + 6};
}

class ReadStatistics : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ReadStatistics, TheOpeningPassCountsTheDamageAFileHolds) {
    const DamageCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("damaged");
    writeBytes(path, c.bytes);
    const FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << opening.refusal;
    std::uint64_t events = 0;
    opening.reader->getEventCount(events);
    EXPECT_EQ(events, c.events);

    const auto* report = dynamic_cast<const EvFileReaderReport*>(opening.reader.get());
    ASSERT_NE(report, nullptr);
    const FileReadStatistics statistics = report->readStatistics();
    EXPECT_EQ(statistics.damagedBytes, c.damagedBytes);
    EXPECT_EQ(statistics.droppedEvents, c.droppedEvents);
    EXPECT_EQ(statistics.truncated, c.truncated);
    EXPECT_EQ(statistics.skippedPackets, 0u);
    EXPECT_FALSE(statistics.sortedCopy);
    EXPECT_FALSE(statistics.clean());

    const auto first = [&statistics](Kind kind) -> std::optional<FileReadNote> {
        for (const FileReadNote& note : statistics.notes) {
            if (note.kind == kind) return note;
        }
        return std::nullopt;
    };
    ASSERT_EQ(first(Kind::DamagedData).has_value(), c.firstDamageOffset.has_value());
    if (c.firstDamageOffset) {
        EXPECT_EQ(first(Kind::DamagedData)->offset, *c.firstDamageOffset);
    }
    ASSERT_TRUE(first(Kind::DroppedEvents).has_value());
    EXPECT_EQ(first(Kind::DroppedEvents)->offset, *c.firstDropOffset);
    if (c.truncated) {
        ASSERT_TRUE(first(Kind::Truncated).has_value());
        EXPECT_EQ(first(Kind::Truncated)->offset + first(Kind::Truncated)->amount, c.bytes.size());
    }

    // Reading the file meets the same damage again, and does not count it twice.
    readEverything(*opening.reader);
    EXPECT_EQ(report->readStatistics().damagedBytes, c.damagedBytes);
    EXPECT_EQ(report->readStatistics().droppedEvents, c.droppedEvents);

    // A second reader of the file, which takes the first one's index, says
    // the same.
    const FileOpening second = openFileReader(path);
    ASSERT_TRUE(second.reader);
    const auto* secondReport = dynamic_cast<const EvFileReaderReport*>(second.reader.get());
    EXPECT_EQ(secondReport->readStatistics().damagedBytes, c.damagedBytes);
    EXPECT_EQ(secondReport->readStatistics().droppedEvents, c.droppedEvents);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadStatistics,
                         ::testing::Values(evt3Case(), evt2Case(), evt21Case(), datCase(), textCase()),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of garbage after a valid header says how much of it was garbage.
TEST(ReadStatistics, GarbageAfterAValidHeaderShowsAsDamage) {
    ScratchDir dir;
    const std::string path = dir.file("garbage.raw");
    Bytes bytes = textBytes(test_codec::evtHeader("3.0", "EVT3", 640, 480));
    const std::size_t header = bytes.size();
    std::mt19937_64 rng(7);
    while (bytes.size() < header + 400'000) bytes.push_back(static_cast<std::uint8_t>(rng()));
    writeBytes(path, bytes);
    const FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << opening.refusal;
    const auto statistics = dynamic_cast<const EvFileReaderReport&>(*opening.reader).readStatistics();
    // Four of sixteen word types are none the format defines: about a
    // quarter of the words, and many of the events are dropped.
    EXPECT_GT(statistics.damagedBytes, 400'000u / 5);
    EXPECT_LT(statistics.damagedBytes, 400'000u / 3);
    EXPECT_GT(statistics.droppedEvents, 0u);
    EXPECT_LE(statistics.notes.size(), 3 * FileReadStatistics::kMostNotesPerKind);
}

}  // namespace
}  // namespace quorvel
