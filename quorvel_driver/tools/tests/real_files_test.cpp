// The real recordings of shared/real (other tools wrote them; their facts
// are the rows of quorvel_driver/tests/real_recordings.json): what
// quorvel-info finds in each, and each converted into every output format
// and read back by the test codec (and by h5py, where it is installed), with
// the same events and triggers. Without the folder, everything skips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "info/file_survey.h"
#include "info/survey_report.h"
#include "aedat4_codec.h"
#include "event_stream_codec.h"
#include "real_recordings.h"
#include "ros2_bag_test_support.h"
#include "tool_test_support.h"

namespace quorvel::tools {
namespace {

using namespace quorvel::testing;
using namespace quorvel::tools::testing;

// The real file's path, or "" with the reason the test skips.
std::string realFileOrReason(const RealRecording& facts, std::string& reason) {
    const auto dir = realRecordingsDir();
    if (!dir) {
        reason = realRecordingsAbsence();
        return "";
    }
    const auto path = *dir / facts.file;
    if (!std::filesystem::is_regular_file(path)) {
        reason = "no real recording " + path.string();
        return "";
    }
    return path.string();
}

class RealFiles : public ::testing::TestWithParam<RealRecording> {};

TEST_P(RealFiles, InfoTellsWhatFactsSays) {
    const RealRecording& f = GetParam();
    std::string reason;
    const std::string path = realFileOrReason(f, reason);
    if (path.empty()) GTEST_SKIP() << reason;
    const auto json = surveyJson(surveyFile(path));
    ASSERT_EQ(json["read"], true) << json.dump();
    EXPECT_EQ(json["width"], f.width);
    EXPECT_EQ(json["height"], f.height);
    EXPECT_EQ(json["events"], f.events);
    EXPECT_EQ(json["onEvents"], f.onEvents);
    EXPECT_EQ(json["offEvents"], f.events - f.onEvents);
    EXPECT_EQ(json["firstEventUs"], f.firstUs);
    EXPECT_EQ(json["lastEventUs"], f.lastUs);
    EXPECT_EQ(json["durationUs"], f.lastUs - f.firstUs);
    EXPECT_EQ(json["format"]["name"], f.format);
    EXPECT_EQ(json["format"]["absoluteTime"], f.absoluteTime);
    EXPECT_EQ(json["firstEventUtc"].is_string(), f.absoluteTime);
    // Per channel, in channel order: how many, how many rising.
    std::map<unsigned, std::pair<std::uint64_t, std::uint64_t>> channels;
    for (const RealTrigger& t : f.triggers) {
        ++channels[t.channel].first;
        channels[t.channel].second += t.value;
    }
    ASSERT_EQ(json["triggers"].size(), channels.size()) << json["triggers"].dump();
    std::size_t k = 0;
    for (const auto& [channel, counts] : channels) {
        const auto& entry = json["triggers"][k++];
        EXPECT_EQ(entry["channel"], channel);
        EXPECT_EQ(entry["count"], counts.first);
        EXPECT_EQ(entry["rising"], counts.second);
        EXPECT_EQ(entry["falling"], counts.first - counts.second);
    }
    EXPECT_TRUE(json["warnings"].empty()) << json["warnings"].dump();
}

// What the test codec reads in a real file (written from the format notes,
// never through the driver), sorted: the oracle of its events one by one.
std::vector<test_codec::Event> codecEventsOf(const std::string& path) {
    std::vector<test_codec::Event> events;
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".es") {
        events = test_codec::event_stream::decode(readBytes(path)).events;
    } else if (extension == ".aedat4") {
        events = test_codec::aedat4::decode(readBytes(path)).decoded.events;
    } else if (extension == ".db3") {
        std::vector<bag::Packet> packets;
        for (const bag::Message& m : bag::readDb3(path)) {
            if (auto packet = bag::parseCdr(m.data)) packets.push_back(std::move(*packet));
        }
        if (!packets.empty() && packets.front().encoding == "evt3") {
            events = bag::decodeEvt3(packets).events;
        } else if (!packets.empty() && packets.front().encoding == "libcaer") {
            for (const auto& e : bag::decodeLibcaer(packets)) events.push_back({e.tNs / 1000, e.x, e.y, e.p});
        }
    }
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return std::tie(a.t, a.x, a.y, a.p) < std::tie(b.t, b.x, b.y, b.p); });
    return events;
}

std::vector<test_codec::Event> sortedEvents(std::vector<test_codec::Event> events) {
    std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return std::tie(a.t, a.x, a.y, a.p) < std::tie(b.t, b.x, b.y, b.p); });
    return events;
}

// What h5py, the datasets' own tool, reads in an HDF5 file in the DSEC
// layout: count, sums of x, y and p, first and last absolute time; nothing
// where h5py is not installed.
struct H5pyFigures {
    std::uint64_t count = 0, x = 0, y = 0, on = 0, first = 0, last = 0;
};

std::optional<H5pyFigures> h5pyFigures(const std::string& path, const ScratchDir& dir) {
    if (std::system("/usr/bin/python3 -c 'import h5py' > /dev/null 2>&1") != 0) return std::nullopt;
    const std::string script = dir.file("figures.py");
    std::ofstream(script) << R"(import sys, h5py
with h5py.File(sys.argv[1], 'r') as f:
    e = f['events']
    offset = int(f['t_offset'][()]) if 't_offset' in f else 0
    t = e['t'][:]
    print(len(t), int(e['x'][:].sum()), int(e['y'][:].sum()), int(e['p'][:].sum()), int(t[0]) + offset, int(t[-1]) + offset)
)";
    const std::string out = dir.file("figures.txt");
    EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + path + " > " + out).c_str()), 0);
    H5pyFigures figures;
    std::ifstream(out) >> figures.count >> figures.x >> figures.y >> figures.on >> figures.first >> figures.last;
    return figures;
}

// Every output format, read back by the codec, holds the real file's events
// as the codec reads them in the real file, one by one, and the row's
// facts: counts, first and last time, sums, the triggers of the channels
// the format has, and where an absolute recording's EVT words start.
TEST_P(RealFiles, ConvertedToEveryFormatTheyHoldTheSameEvents) {
    const RealRecording& f = GetParam();
    std::string reason;
    const std::string path = realFileOrReason(f, reason);
    if (path.empty()) GTEST_SKIP() << reason;
    const auto expected = codecEventsOf(path);
    ASSERT_EQ(expected.size(), f.events) << "the codec's reading of " << f.file;
    std::uint64_t expectedX = 0, expectedY = 0;
    for (const auto& e : expected) expectedX += e.x, expectedY += e.y;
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
            sumTimeNs += e.t * 1000 + (f.sums ? f.sums->timeNsRemainder : 0);  // modulo 2^64
        }
        EXPECT_EQ(on, f.onEvents);
        EXPECT_EQ(back.events.front().t, f.firstUs);
        EXPECT_EQ(back.events.back().t, f.lastUs);
        if (f.sums) {
            EXPECT_EQ(sumX, f.sums->x);
            EXPECT_EQ(sumY, f.sums->y);
            EXPECT_EQ(sumTimeNs, f.sums->timeNs);
        }
        EXPECT_TRUE(sortedEvents(back.events) == expected) << "the events differ from the codec's reading of " << f.file;
        // EVT words of absolute times count from the first event.
        EXPECT_EQ(back.start.has_value(), output.format.startsAtFirstItem(f.absoluteTime));
        if (back.start) {
            EXPECT_EQ(*back.start, f.firstUs);
        }
        std::vector<test_codec::Trigger> triggers;
        for (const auto& t : f.triggers) {
            if (t.channel < output.channels) triggers.push_back({t.t, static_cast<std::uint8_t>(t.channel), static_cast<std::uint8_t>(t.value)});
        }
        EXPECT_EQ(back.triggers, triggers);

        if (output.format.type != EventFileType::Hdf5) continue;
        if (const auto h5py = h5pyFigures(request.output, dir)) {
            EXPECT_EQ(h5py->count, f.events);
            EXPECT_EQ(h5py->on, f.onEvents);
            EXPECT_EQ(h5py->x, expectedX);
            EXPECT_EQ(h5py->y, expectedY);
            EXPECT_EQ(h5py->first, f.firstUs);
            EXPECT_EQ(h5py->last, f.lastUs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharedReal, RealFiles, ::testing::ValuesIn(realRecordings()), [](const auto& info) {
    std::string name = info.param.file;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
});

}  // namespace
}  // namespace quorvel::tools
