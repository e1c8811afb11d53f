/*
 * Feeds JSON text and setting values to the camera configuration parser and checks both halves of
 * what comes back: the cameras accepted, in the order given, and one problem line for what was
 * skipped. Most tests hand parseCameraConfigJson the text together with a base folder for relative
 * replay paths. The rest go through parseCamerasSetting, whose value is blank or names a file
 * written beforehand into a scratch folder. A bad entry costs only itself, while a document or
 * file that cannot be used yields no cameras and a single problem. Tests that index into the
 * result first assert its size or that no problems were reported.
 */
#include "config/camera_config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "child_deadline.h"
#include "event_file_test_support.h"

namespace quorvel {
namespace {

using quorvel::testing::ScratchDir;
using quorvel::testing::yesWithinSeconds;

// A wrong index or a camera of another kind throws from at() or std::get, which fails the test
// instead of reading the wrong alternative. The reference points into the list, so the list must
// be a named local that outlives it, not a temporary.
const SimulatedCameraConfig& simulated(const CameraConfigList& list, std::size_t index) {
    return std::get<SimulatedCameraConfig>(list.cameras.at(index));
}

TEST(CameraConfig, TakesTheDefaultsOfASimulatedSensor) {
    const auto list = parseCameraConfigJson(R"([{"type": "simulated", "serial": "QV-SIM-0001"}])", {});
    ASSERT_TRUE(list.problems.empty());
    ASSERT_EQ(list.cameras.size(), 1u);
    const auto& camera = simulated(list, 0);
    EXPECT_EQ(camera.serial, "QV-SIM-0001");
    EXPECT_EQ(camera.width, 640);
    EXPECT_EQ(camera.height, 480);
    // Exact comparison of doubles is fine here, since whole numbers of this size are represented
    // exactly.
    EXPECT_EQ(camera.eventRate, 2000000.0);
    EXPECT_EQ(camera.seed, 1u);
}

// Values at the edges of the ranges: 2048 is the widest accepted, as the table below has 2049
// refused. The seed is 2^64 - 1, which fits neither a signed 64-bit integer nor a double. A parser
// that went through a double would round it to 2^64, and the seed check would fail.
TEST(CameraConfig, TakesEveryMemberOfASimulatedSensor) {
    const auto list = parseCameraConfigJson(
        R"([{"type":"simulated","serial":"S","width":2048,"height":1,"eventRate":2.5e7,"seed":18446744073709551615}])",
        {});
    // The streamed message is evaluated only when the assertion fails, so front() is not called on
    // an empty vector.
    ASSERT_TRUE(list.problems.empty()) << list.problems.front();
    const auto& camera = simulated(list, 0);
    EXPECT_EQ(camera.width, 2048);
    EXPECT_EQ(camera.height, 1);
    EXPECT_EQ(camera.eventRate, 2.5e7);
    EXPECT_EQ(camera.seed, 18446744073709551615ull);
}

// The entry is raw JSON text spliced into an array, so it need not be an object, but it must be
// valid JSON by itself. Otherwise the whole document would fail to parse and the good neighbours
// would be lost with it.
struct BadEntry {
    const char* entry;
    const char* named;  // what the problem line must mention
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadEntry. Failures then show the JSON text of the case.
void PrintTo(const BadEntry& entry, std::ostream* out) { *out << entry.entry; }

class CameraConfigBadEntry : public ::testing::TestWithParam<BadEntry> {};

// Each bad entry sits between two good ones: it alone is skipped, with one
// line naming it, and the good ones keep their order.
TEST_P(CameraConfigBadEntry, IsSkippedWithOneLineAndTheOthersStillCount) {
    const std::string text = std::string(R"([{"type":"simulated","serial":"A"},)") + GetParam().entry +
                             R"(,{"type":"simulated","serial":"B"}])";
    const auto list = parseCameraConfigJson(text, {});
    ASSERT_EQ(list.problems.size(), 1u) << text;
    // Entries are counted from 1 in the problem lines, so the one in the middle of three is entry
    // 2.
    EXPECT_NE(list.problems[0].find("entry 2"), std::string::npos) << list.problems[0];
    EXPECT_NE(list.problems[0].find(GetParam().named), std::string::npos) << list.problems[0];
    EXPECT_EQ(list.problems[0].find('\n'), std::string::npos);
    ASSERT_EQ(list.cameras.size(), 2u);
    EXPECT_EQ(serialOf(list.cameras[0]), "A");
    EXPECT_EQ(serialOf(list.cameras[1]), "B");
}

// Some rows carry a rule of their own. The second "A" is refused and the first keeps the serial.
// The lower-case "eventrate" must be reported, since ignoring it would silently leave the default
// rate in force. The last two rows also name a path that does not exist, yet the one problem line
// must mention the wrong member.
INSTANTIATE_TEST_SUITE_P(
    Table, CameraConfigBadEntry,
    ::testing::Values(BadEntry{R"("simulated")", "not an object"},
                      BadEntry{R"({"serial":"X"})", "type"},
                      BadEntry{R"({"type":"webcam","serial":"X"})", "webcam"},
                      BadEntry{R"({"type":"simulated"})", "serial"},
                      BadEntry{R"({"type":"simulated","serial":""})", "serial"},
                      BadEntry{R"({"type":"simulated","serial":7})", "serial"},
                      BadEntry{R"({"type":"simulated","serial":"A"})", "earlier entry"},
                      BadEntry{R"({"type":"simulated","serial":"X","width":0})", "width"},
                      BadEntry{R"({"type":"simulated","serial":"X","width":2049})", "width"},
                      BadEntry{R"({"type":"simulated","serial":"X","width":-3})", "width"},
                      BadEntry{R"({"type":"simulated","serial":"X","width":640.5})", "width"},
                      BadEntry{R"({"type":"simulated","serial":"X","height":"480"})", "height"},
                      BadEntry{R"({"type":"simulated","serial":"X","height":99999999999999999999})", "height"},
                      BadEntry{R"({"type":"simulated","serial":"X","eventRate":0})", "eventRate"},
                      BadEntry{R"({"type":"simulated","serial":"X","eventRate":-5})", "eventRate"},
                      BadEntry{R"({"type":"simulated","serial":"X","eventRate":2e9})", "eventRate"},
                      BadEntry{R"({"type":"simulated","serial":"X","eventRate":"fast"})", "eventRate"},
                      BadEntry{R"({"type":"simulated","serial":"X","seed":-1})", "seed"},
                      BadEntry{R"({"type":"simulated","serial":"X","seed":1.5})", "seed"},
                      BadEntry{R"({"type":"simulated","serial":"X","eventrate":5})", "eventrate"},
                      BadEntry{R"({"type":"replay","serial":"X"})", "path"},
                      BadEntry{R"({"type":"replay","serial":"X","path":""})", "path"},
                      BadEntry{R"({"type":"replay","serial":"X","path":"/no/such/file.raw"})", "/no/such/file.raw"},
                      BadEntry{R"({"type":"replay","serial":"X","path":"/no/such/file.raw","loop":"yes"})", "loop"},
                      BadEntry{R"({"type":"replay","serial":"X","path":"/no/such","width":5})", "width"}));

// A lone camera object is not taken as a list of one, and an array cut short yields no partial
// result.
TEST(CameraConfig, RefusesWhatIsNotAnArrayWithOneLine) {
    for (const char* text : {"{\"type\":\"simulated\",\"serial\":\"A\"}", "[{\"type\":", "42", "not json"}) {
        const auto list = parseCameraConfigJson(text, {});
        EXPECT_TRUE(list.cameras.empty()) << text;
        EXPECT_EQ(list.problems.size(), 1u) << text;
    }
}

TEST(CameraConfig, EmptyOrBlankSettingMeansNoCameraAndNoProblem) {
    for (const char* value : {"", "   ", "\n\t "}) {
        const auto list = parseCamerasSetting(value);
        EXPECT_TRUE(list.cameras.empty());
        EXPECT_TRUE(list.problems.empty());
    }
}

TEST(CameraConfig, ReadsAFileNamedByTheSettingAndResolvesReplayPathsBesideIt) {
    ScratchDir dir;
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the parser looks for it. The text is no recording: listing a replay camera must not
    // depend on the contents.
    std::ofstream(dir.file("recording.raw")) << "anything: the reader decides later\n";
    std::ofstream(dir.file("cameras.json"))
        << R"([{"type":"replay","serial":"R","path":"recording.raw","loop":true},)"
        << R"({"type":"simulated","serial":"S","width":32,"height":24}])";
    // The spaces and the newline around the path must be trimmed, or no such file would be found.
    const auto list = parseCamerasSetting("  " + dir.file("cameras.json") + "\n");
    ASSERT_TRUE(list.problems.empty()) << list.problems.front();
    ASSERT_EQ(list.cameras.size(), 2u);
    const auto& replay = std::get<ReplayCameraConfig>(list.cameras[0]);
    EXPECT_EQ(replay.path, dir.file("recording.raw"));
    EXPECT_TRUE(replay.loop);
    EXPECT_EQ(simulated(list, 1).width, 32);

    // An absolute path stays as it is.
    // Built as JSON, so that a Windows path's backslashes are escaped.
    const nlohmann::json entry = {{"type", "replay"}, {"serial", "R"}, {"path", dir.file("recording.raw")}};
    // The base folder differs from the scratch folder, so joining it to the absolute path would
    // show in the comparison below.
    const auto absolute = parseCameraConfigJson(nlohmann::json::array({entry}).dump(), "/elsewhere/");
    ASSERT_EQ(absolute.cameras.size(), 1u);
    EXPECT_EQ(std::get<ReplayCameraConfig>(absolute.cameras[0]).path, dir.file("recording.raw"));
    // The entry leaves out "loop", which must then read as false.
    EXPECT_FALSE(std::get<ReplayCameraConfig>(absolute.cameras[0]).loop);
}

TEST(CameraConfig, AMissingOrOversizedFileIsOneProblem) {
    ScratchDir dir;
    EXPECT_EQ(parseCamerasSetting(dir.file("missing.json")).problems.size(), 1u);
    {
        std::ofstream big(dir.file("big.json"));
        big << "[";
        // 2 << 20 is 2,097,152 spaces between the brackets. The document is still a valid empty
        // array, which would give no problem at all, so the one expected below can only come from
        // the size.
        big << std::string(2 << 20, ' ');
        big << "]";
    }
    const auto list = parseCamerasSetting(dir.file("big.json"));
    EXPECT_TRUE(list.cameras.empty());
    EXPECT_EQ(list.problems.size(), 1u);
}

// Neither a replay path nor the setting's own file is read unless it is a
// regular file: a FIFO would make listing the cameras wait for a writer for
// ever, and a folder or a device is no camera. Each is skipped with what it
// is. Run in a child process with a deadline, so that a hang fails the test
// instead of the suite.
struct NotAFile {
    const char* name;
    // Creation is deferred to a function because the scratch folder of a case does not exist until
    // the loop reaches it.
    std::function<std::string(const ScratchDir&)> make;  // the path
    const char* reason;                                  // what the problem line must say
};


TEST(CameraConfig, ReplayPathsAndSettingFilesThatAreNoRegularFilesAreSkippedWithTheirReason) {
    std::vector<NotAFile> cases = {
        {"Folder", [](const ScratchDir& dir) {
             std::filesystem::create_directories(dir.file("recording.raw"));
             return dir.file("recording.raw");
         }, "folder"},
#ifndef _WIN32
        {"Fifo", [](const ScratchDir& dir) {
             const std::string fifo = dir.file("stream.raw");
             // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
             // this lambda must return a string.
             EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         }, "FIFO"},
        {"ZeroDevice", [](const ScratchDir&) { return std::string("/dev/zero"); }, "device"},
        {"NullDevice", [](const ScratchDir&) { return std::string("/dev/null"); }, "device"},
#endif
    };
    for (const NotAFile& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = c.make(dir);
        // The verdict leaves the child process as a bool, since expectations that failed there
        // would not be counted in the parent. Details go to stderr for the same reason.
        const auto skippedWithTheReason = [&] {
            const nlohmann::json entries = nlohmann::json::array(
                {{{"type", "replay"}, {"serial", "R"}, {"path", path}}, {{"type", "simulated"}, {"serial", "S"}}});
            const auto replay = parseCameraConfigJson(entries.dump(), {});
            // The simulated camera after the bad entry must survive, so exactly one camera is left
            // beside the one problem.
            const bool replaySkipped = replay.cameras.size() == 1 && replay.problems.size() == 1 &&
                                       replay.problems[0].find("entry 1 skipped") != std::string::npos &&
                                       replay.problems[0].find(path) != std::string::npos &&
                                       replay.problems[0].find(c.reason) != std::string::npos;
            if (!replaySkipped) std::fprintf(stderr, "replay: %s\n", replay.problems.empty() ? "no problem" : replay.problems[0].c_str());
            // The same path now stands for the setting's own file, so nothing remains to be listed
            // and the camera list must be empty.
            const auto setting = parseCamerasSetting(path);
            const bool settingRefused = setting.cameras.empty() && setting.problems.size() == 1 &&
                                        setting.problems[0].find(path) != std::string::npos &&
                                        setting.problems[0].find(c.reason) != std::string::npos;
            if (!settingRefused) std::fprintf(stderr, "setting: %s\n", setting.problems.empty() ? "no problem" : setting.problems[0].c_str());
            return replaySkipped && settingRefused;
        };
        EXPECT_TRUE(yesWithinSeconds(skippedWithTheReason, 20, "was not skipped with its reason"));
    }
}

}  // namespace
}  // namespace quorvel
