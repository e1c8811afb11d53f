// EVT files whose header says where their words count time from
// ("% start_time_us N"): the readers give every time as N plus what the
// words count, in every read, and a line that holds no whole number
// refuses the file. The files are written by the test codec with that
// header line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "quorvel/file_report.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

constexpr std::uint64_t kStart = 1'605'537'493'718'345;  // a Unix time, in us

std::string headerWith(const char* evt, const char* format, const std::string& startLine) {
    return "% evt " + std::string(evt) + "\n% format " + format + ";height=480;width=640\n" + startLine + "% end\n";
}

std::vector<std::uint8_t> fileOf(Format format, const std::vector<test_codec::Event>& events,
                                 const std::vector<test_codec::Trigger>& triggers, const std::string& startLine) {
    if (format == Format::Evt3) {
        test_codec::evt3::Options options;
        options.vectors = true;
        options.header = headerWith("3.0", "EVT3", startLine);
        return test_codec::evt3::encode(640, 480, events, triggers, options);
    }
    if (format == Format::Evt2) {
        test_codec::evt2::Options options;
        options.header = headerWith("2.0", "EVT2", startLine);
        return test_codec::evt2::encode(640, 480, events, triggers, options);
    }
    test_codec::evt21::Options options;
    options.header = headerWith("2.1", "EVT21", startLine);
    return test_codec::evt21::encode(640, 480, events, triggers, options);
}

class EvtStartTime : public ::testing::TestWithParam<Format> {};

TEST_P(EvtStartTime, EveryReadGivesTheStartPlusWhatTheWordsCount) {
    const Format format = GetParam();
    ScratchDir dir;
    std::mt19937_64 rng(11);
    // Past the first wraps of the 24-bit counter, so that the words carry
    // high bits of their own.
    const auto counted = randomRecording(rng, 20'000, 640, 480, 1000, 3'000'000);
    const std::vector<TriggerRecord> triggers = {triggerRecord(counted[50].timestampUs, 1, 1),
                                                 triggerRecord(counted[9000].timestampUs, 2, 0)};
    const std::string path = dir.file("absolute");
    writeBytes(path, fileOf(format, codecEvents(counted), codecTriggers(triggers),
                            "% start_time_us " + std::to_string(kStart) + "\n"));

    const FileOpening opening = openFileReader(path);
    ASSERT_TRUE(opening.reader) << opening.refusal;
    EvFileReader& reader = *opening.reader;
    EXPECT_TRUE(dynamic_cast<const EvFileReaderReport&>(reader).fileFormat().absoluteTime);

    std::vector<Event> expected;
    for (const auto& e : counted) expected.emplace_back(kStart + e.timestampUs, e.x, e.y, e.polarity);
    std::vector<Trigger> expectedTriggers;
    for (const auto& t : triggers) expectedTriggers.emplace_back(kStart + t.timestampUs, t.id, t.polarity);

    std::uint64_t start = 0, end = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    EXPECT_EQ(start, kStart + counted.front().timestampUs);
    EXPECT_EQ(end, kStart + counted.back().timestampUs + 1);
    const FileContents contents = readEverything(reader);
    EXPECT_EQ(contents.events, expected);
    EXPECT_EQ(contents.triggers, expectedTriggers);

    // A span that begins before the start, one inside, and one before all.
    const std::uint64_t middle = kStart + counted[12'000].timestampUs;
    std::vector<Event> before;
    for (const Event& e : expected) {
        if (std::get<0>(e) < middle) before.push_back(e);
    }
    EXPECT_EQ(asTuples(*reader.readRange(0, middle)), before);
    const auto piece = reader.readRange(middle, 1'000'000);
    ASSERT_FALSE(piece->empty());
    EXPECT_EQ(piece->front().timestampUs, middle);
    EXPECT_TRUE(reader.readRange(0, kStart)->empty());
    // The sequential position lives in the file's times too.
    reader.seek(middle);
    EXPECT_EQ(reader.currentTimestamp(), middle);
    const auto next = reader.readNext(10);
    ASSERT_FALSE(next->empty());
    EXPECT_EQ(next->front().timestampUs, middle);
}

TEST_P(EvtStartTime, AStartThatIsNoWholeNumberRefusesTheFile) {
    ScratchDir dir;
    const std::vector<test_codec::Event> events = {{10, 1, 1, 1}, {20, 2, 2, 0}};
    for (const char* line : {"% start_time_us -5\n", "% start_time_us 1.5e15\n", "% start_time_us\n",
                             "% start_time_us 99999999999999999999\n"}) {
        const std::string path = dir.file("refused");
        writeBytes(path, fileOf(GetParam(), events, {}, line));
        EXPECT_FALSE(openFileReader(path).reader) << line;
    }
    // Without the line, the times are the words' own.
    const std::string plain = dir.file("plain");
    writeBytes(plain, fileOf(GetParam(), events, {}, ""));
    const FileOpening opening = openFileReader(plain);
    ASSERT_TRUE(opening.reader);
    EXPECT_FALSE(dynamic_cast<const EvFileReaderReport&>(*opening.reader).fileFormat().absoluteTime);
    std::uint64_t start = 0;
    opening.reader->getStartTimestamp(start);
    EXPECT_EQ(start, 10u);
}

INSTANTIATE_TEST_SUITE_P(Formats, EvtStartTime, ::testing::Values(Format::Evt3, Format::Evt2, Format::Evt21),
                         [](const auto& info) { return std::string(formatName(info.param)); });

}  // namespace
}  // namespace quorvel
