// The real recordings of shared/real (other tools wrote them; their facts,
// as FACTS.md states them, are written out here): what quorvel-info finds
// in each, and each converted into every output format and read back by
// the test codec, with the same events and triggers. A recording no reader
// of this build takes yet is skipped, naming the reader's answer; without
// the folder, everything skips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/conversion.h"
#include "info/file_survey.h"
#include "info/survey_report.h"
#include "tool_test_support.h"

namespace quorvel::tools {
namespace {

using namespace quorvel::testing;
using namespace quorvel::tools::testing;

struct TriggerFact {
    std::uint64_t t;
    unsigned channel;
    unsigned value;
};

struct RealFacts {
    const char* file;
    unsigned width, height;
    std::uint64_t events, on;
    std::uint64_t first, last;
    bool absolute;
    std::vector<TriggerFact> triggers;
    std::uint64_t sumX, sumY;  // 0: FACTS.md gives none
    std::uint64_t sumTimeNs;   // 0: none that microseconds can give
};

void PrintTo(const RealFacts& f, std::ostream* out) { *out << f.file; }

std::vector<RealFacts> realFacts() {
    return {
        {"dvxplorer_lz4.aedat4", 320, 240, 111'954, 55'023, 1'605'537'493'718'345, 1'605'537'494'308'262, true, {}, 0, 0, 0},
        {"ros2_evt3_triggers.db3", 1280, 720, 82'469, 41'439, 14'224'870, 15'476'187, false,
         {{14'547'491, 0, 0}, {14'549'491, 0, 1}}, 42'078'718, 31'656'267, 1'222'326'831'810'000},
        // Its times in ns have digits below the microsecond: no sum of them.
        {"ros2_libcaer_rollover.db3", 640, 480, 334'331, 181'908, 1'702'309'120'762'236, 1'702'309'122'762'222, true, {},
         111'651'612, 82'801'007, 0},
        {"es2_dvs.es", 320, 240, 473'225, 270'001, 0, 999'000, false, {}, 0, 0, 0},
    };
}

// The real file's path, or "" with the reason the test skips.
std::string realFileOrReason(const RealFacts& facts, std::string& reason) {
    const auto path = realRecordingsDir() / facts.file;
    if (!std::filesystem::is_regular_file(path)) {
        reason = "no real recording " + path.string();
        return "";
    }
    const FileOpening opening = openFileReader(path.string());
    if (!opening.reader) {
        reason = std::string(facts.file) + ": no reader of this build takes it yet (" + opening.refusal + ")";
        return "";
    }
    return path.string();
}

class RealFiles : public ::testing::TestWithParam<RealFacts> {};

TEST_P(RealFiles, InfoTellsWhatFactsSays) {
    const RealFacts& f = GetParam();
    std::string reason;
    const std::string path = realFileOrReason(f, reason);
    if (path.empty()) GTEST_SKIP() << reason;
    const auto json = surveyJson(surveyFile(path));
    ASSERT_EQ(json["read"], true) << json.dump();
    EXPECT_EQ(json["width"], f.width);
    EXPECT_EQ(json["height"], f.height);
    EXPECT_EQ(json["events"], f.events);
    EXPECT_EQ(json["onEvents"], f.on);
    EXPECT_EQ(json["offEvents"], f.events - f.on);
    EXPECT_EQ(json["firstEventUs"], f.first);
    EXPECT_EQ(json["lastEventUs"], f.last);
    EXPECT_EQ(json["durationUs"], f.last - f.first);
    EXPECT_EQ(json["format"]["absoluteTime"], f.absolute);
    EXPECT_EQ(json["firstEventUtc"].is_string(), f.absolute);
    std::uint64_t rising = 0, falling = 0;
    for (const auto& t : f.triggers) ++(t.value ? rising : falling);
    if (f.triggers.empty()) {
        EXPECT_TRUE(json["triggers"].empty());
    } else {
        ASSERT_EQ(json["triggers"].size(), 1u);
        EXPECT_EQ(json["triggers"][0]["channel"], 0);
        EXPECT_EQ(json["triggers"][0]["count"], f.triggers.size());
        EXPECT_EQ(json["triggers"][0]["rising"], rising);
        EXPECT_EQ(json["triggers"][0]["falling"], falling);
    }
    EXPECT_TRUE(json["warnings"].empty()) << json["warnings"].dump();
}

TEST_P(RealFiles, ConvertedToEveryFormatTheyHoldTheSameEvents) {
    const RealFacts& f = GetParam();
    std::string reason;
    const std::string path = realFileOrReason(f, reason);
    if (path.empty()) GTEST_SKIP() << reason;
    ScratchDir dir;
    for (const OutputCase& output : outputCases()) {
        SCOPED_TRACE(output.name);
        ConversionRequest request;
        request.input = path;
        request.output = dir.file(output.name);
        request.format = output.format;
        const ConversionResult result = convertFile(request);
        ASSERT_TRUE(result.written) << result.problem;
        const ReadBack back = readBack(output.format, request.output);
        EXPECT_EQ(back.width, f.width);
        EXPECT_EQ(back.height, f.height);
        ASSERT_EQ(back.events.size(), f.events);
        std::uint64_t on = 0, sumX = 0, sumY = 0, sumTimeNs = 0;
        for (const auto& e : back.events) {
            on += e.p;
            sumX += e.x;
            sumY += e.y;
            sumTimeNs += e.t * 1000;
        }
        EXPECT_EQ(on, f.on);
        EXPECT_EQ(back.events.front().t, f.first);
        EXPECT_EQ(back.events.back().t, f.last);
        if (f.sumX != 0) {
            EXPECT_EQ(sumX, f.sumX);
            EXPECT_EQ(sumY, f.sumY);
        }
        if (f.sumTimeNs != 0) {
            EXPECT_EQ(sumTimeNs, f.sumTimeNs);
        }
        // EVT words of absolute times count from the first event.
        EXPECT_EQ(back.start.has_value(), output.format.startsAtFirstItem(f.absolute));
        if (back.start) {
            EXPECT_EQ(*back.start, f.first);
        }
        std::vector<test_codec::Trigger> triggers;
        for (const auto& t : f.triggers) {
            if (t.channel < output.channels) triggers.push_back({t.t, static_cast<std::uint8_t>(t.channel), static_cast<std::uint8_t>(t.value)});
        }
        EXPECT_EQ(back.triggers, triggers);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedReal, RealFiles, ::testing::ValuesIn(realFacts()), [](const auto& info) {
    std::string name = info.param.file;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
}  // namespace quorvel::tools
