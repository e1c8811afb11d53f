// What a reader's report tells of a file beside its events
// (quorvel/file_report.h): the places and amounts of what a clean file
// would not hold, which the opening pass notes; a clean file says nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "event_file_test_support.h"
#include "quorvel/file_report.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using Bytes = std::vector<std::uint8_t>;
using Kind = FileReadNote::Kind;

// The DAVIS346's own size, which aedat2BeyondItsRows counts on: rows 260 to 511 fit the 9-bit
// field of an address yet lie off the sensor.
constexpr unsigned kWidth = 346;
constexpr unsigned kHeight = 260;

// The fixed seed gives each case the same recording, so the amounts in reportCases() can be plain
// constants.
std::vector<EventRecord> someEvents() {
    std::mt19937_64 rng(21);
    return randomRecording(rng, 5000, kWidth, kHeight, 2000, 3000);
}

// One file with a single kind of flaw. The test expects zero for the other kinds, so a maker must
// not bring in a second flaw.
struct ReportCase {
    const char* name;
    std::function<Bytes(const std::vector<test_codec::Event>&)> write;
    Kind kind;                  // what the report must note
    // For Truncated this is the number of bytes left of the cut piece. It is compared with the
    // notes only, as the statistics hold just a flag for that kind.
    std::uint64_t amount;       // in total
    // Of the first note, counted back from the file's end; 0: anywhere (a
    // decoder's notes are placed at the chunk where it met what it notes).
    std::uint64_t offsetFromEnd;
    std::uint64_t eventsLost;   // of the events written
};

// GoogleTest finds this by argument lookup and prints the case's name on failure instead of the
// struct's raw bytes.
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class ReadReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReadReport, NotesWhatTheFileHoldsBesideItsEventsAndNothingElse) {
    const ReportCase& c = GetParam();
    ScratchDir dir;
    const auto events = someEvents();
    const Bytes bytes = c.write(codecEvents(events));
    writeBytes(dir.file("file"), bytes);
    const FileOpening opening = openFileReader(dir.file("file"));
    ASSERT_TRUE(opening.reader) << opening.refusal;
    std::uint64_t count = 0;
    opening.reader->getEventCount(count);
    EXPECT_EQ(count, events.size() - c.eventsLost);
    const auto* report = dynamic_cast<const EvFileReaderReport*>(opening.reader.get());
    ASSERT_NE(report, nullptr);
    const FileReadStatistics statistics = report->readStatistics();
    // The order must follow the enumerators of Kind, because the loop below compares each index
    // with the case's kind.
    const std::uint64_t totals[] = {statistics.damagedBytes, statistics.skippedPackets, statistics.droppedEvents,
                                    statistics.forwardJumps, statistics.sequenceGaps, statistics.truncated ? 1u : 0u};
    for (std::size_t kind = 0; kind < std::size(totals); ++kind) {
        // A cut counts as 1 here whatever its size: Evt2CutInAWord expects a total of 1, while its
        // notes add up to 3 bytes.
        const std::uint64_t expected = kind != static_cast<std::size_t>(c.kind) ? 0 : c.kind == Kind::Truncated ? 1 : c.amount;
        EXPECT_EQ(totals[kind], expected) << "kind " << kind;
    }
    EXPECT_FALSE(statistics.sortedCopy);
    std::uint64_t noted = 0;
    const FileReadNote* first = nullptr;
    // One kind may be spread over several notes, so their amounts are summed and only the first
    // one's place is kept.
    for (const FileReadNote& note : statistics.notes) {
        EXPECT_EQ(note.kind, c.kind);
        if (first == nullptr) first = &note;
        noted += note.amount;
    }
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(noted, c.amount);
    // A cut piece is noted at its first byte: 3 bytes left of an EVT2 word put the note at the
    // file's size less 3.
    if (c.offsetFromEnd != 0) {
        EXPECT_EQ(first->offset, bytes.size() - c.offsetFromEnd);
    }
}

// An EVT3 word has 2 bytes, so the cut leaves 1. The case expects no event lost, so the cut word
// must not carry one of the recording's events.
Bytes evt3Cut(const std::vector<test_codec::Event>& e) {
    test_codec::evt3::Options options;
    options.cutOffLastWord = true;
    return test_codec::evt3::encode(kWidth, kHeight, e, {}, options);
}
Bytes evt2Cut(const std::vector<test_codec::Event>& e) {
    test_codec::evt2::Options options;
    options.cutOffLastWord = true;
    return test_codec::evt2::encode(kWidth, kHeight, e, {}, options);
}
Bytes evt21Cut(const std::vector<test_codec::Event>& e) {
    test_codec::evt21::Options options;
    options.cutOffLastWord = true;
    return test_codec::evt21::encode(kWidth, kHeight, e, {}, options);
}
Bytes aedat2Cut(const std::vector<test_codec::Event>& e) {
    test_codec::aedat2::Options options;
    options.cutOffLastRecord = true;
    return test_codec::aedat2::encode(kWidth, kHeight, e, {}, options);
}
// Events the DAVIS346 does not have: its rows are 9 bits wide, 260 used.
Bytes aedat2BeyondItsRows(const std::vector<test_codec::Event>& e) {
    std::vector<test_codec::aedat2::Record> records;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const std::uint32_t address = test_codec::aedat2::davisEvent(kWidth, kHeight, e[i].x, e[i].y, e[i].p);
        // Setting bits can only raise the row, so it becomes at least 300 whatever it was, and at
        // most 511, within its field. Indices 7, 107 and so on to 4907 make 50 of the 5000 events.
        records.push_back({i % 100 == 7 ? address | (300u << 22) : address, static_cast<std::uint32_t>(e[i].t)});
    }
    return test_codec::aedat2::encodeRecords(records);
}
Bytes aedat31Cut(const std::vector<test_codec::Event>& e) {
    auto bytes = test_codec::aedat31::encode(e, {});
    // Cuts into the recording itself, so the last 8-byte event keeps 5 bytes and is lost. The max
    // keeps the subtraction from wrapping below zero if the file has fewer than 3 bytes.
    bytes.resize(std::max<std::size_t>(bytes.size(), 3) - 3);
    return bytes;
}
Bytes eventStreamCut(const std::vector<test_codec::Event>& e) {
    test_codec::event_stream::Options options;
    options.cutOffLastEvent = true;
    return test_codec::event_stream::encodeDvs(kWidth, kHeight, e, options);
}
Bytes datCut(const std::vector<test_codec::Event>& e) {
    test_codec::dat::Options options;
    options.cutOffLastRecord = true;
    return test_codec::dat::encode(kWidth, kHeight, e, options);
}

std::vector<ReportCase> reportCases() {
    return {
        {"Evt3CutInAWord", evt3Cut, Kind::Truncated, 1, 1, 0},
        {"Evt2CutInAWord", evt2Cut, Kind::Truncated, 3, 3, 0},
        {"Evt21CutInAWord", evt21Cut, Kind::Truncated, 3, 3, 0},
        {"DatCutInARecord", datCut, Kind::Truncated, 5, 5, 0},
        {"Aedat2CutInARecord", aedat2Cut, Kind::Truncated, 5, 5, 0},
        {"Aedat2EventsBeyondTheChipsRows", aedat2BeyondItsRows, Kind::DroppedEvents, 50, 0, 50},
        // The last event cut: 5 of its 8 bytes held, noted at its chunk.
        {"Aedat31CutInAnEvent", aedat31Cut, Kind::Truncated, 5, 0, 1},
        {"EventStreamCutInAnEvent", eventStreamCut, Kind::Truncated, 3, 0, 0},
    };
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ReadReport, ::testing::ValuesIn(reportCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
