/*
 * Checks the virtual cameras that play an event file back as if it were live, and the provider
 * that lists and opens cameras by serial. The streaming tests write or find a recording, open it
 * on a clock that the test itself moves forward, gather what the callbacks deliver and compare
 * that with the recording's records. Callbacks, tools and recording are set up before streaming
 * starts, and the gathered events are compared after it stops. The provider tests cover the life
 * of an open serial and the setting read from the process environment, which they remove once the
 * providers are built.
 */
#include "cameras/replay_camera.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "cameras/virtual_camera_provider.h"
#include "event_file_test_support.h"
#include "manual_stream_clock.h"
#include "real_recordings.h"
#include "service/builtin_plugins.h"
#include "quorvel/version.h"
#include "virtual_camera_test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::ManualStreamClock;
using quorvel::testing::ScratchDir;
using quorvel::testing::StreamCollector;

// A start other than 0 makes file time and stream time differ, so a camera that passed file
// timestamps through unchanged would fail the comparisons.
constexpr std::uint64_t kFileStart = 5000000;  // recordings need not start at 0
// In microseconds, and also the length of one pass when looping: the first event is at 0 and the
// last at kFileSpan - 1, so the next pass begins exactly at kFileSpan.
constexpr std::uint64_t kFileSpan = 300000;

// A 320 x 200 file: a diagonal of events every 100 us over 300 ms from
// kFileStart, and a trigger edge every 10 ms.
struct TestFile {
    // Both lists hold file time, in increasing order. Streams count from 0, so a test subtracts
    // kFileStart before comparing timestamps.
    std::vector<EventRecord> events;
    std::vector<TriggerRecord> triggers;
};

// Writes the recording as EVT3 to `path` and returns the same records, so that a test can compare
// a stream with what went into the file.
TestFile writeTestFile(const std::string& path) {
    TestFile file;
    for (std::uint64_t t = 0; t < kFileSpan; t += 100) {
        EventRecord event;
        event.timestampUs = kFileStart + t;
        // Event k lies at (k % 320, k % 200). At t = 32000, k is 320, so x is back at 0 while y is
        // 120: one sweep of the width takes 32 ms.
        event.x = static_cast<std::uint16_t>((t / 100) % 320);
        event.y = static_cast<std::uint16_t>((t / 100) % 200);
        event.polarity = static_cast<std::uint8_t>((t / 100) & 1);
        file.events.push_back(event);
    }
    // Moves the last event from offset 299900 to 299999, so that the file spans the full 300000
    // us. It stays the latest event, so the order holds.
    file.events.back().timestampUs = kFileStart + kFileSpan - 1;
    // Edges fall at offsets 50, 10050, up to 290050: 30 in all, each between two events. The first
    // comes after the first event, so it is the event that sets the file's start.
    for (std::uint64_t t = 50; t < kFileSpan; t += 10000) {
        TriggerRecord trigger;
        trigger.timestampUs = kFileStart + t;
        trigger.polarity = static_cast<std::uint16_t>((t / 10000) & 1);
        trigger.id = 2;
        file.triggers.push_back(trigger);
    }
    using namespace quorvel::testing;
    writeBytes(path, test_codec::evt3::encode(320, 200, codecEvents(file.events), codecTriggers(file.triggers)));
    return file;
}

// Opens `path` under the fixed serial that the refusal test looks for in the error line. The
// result is null when the file is refused, so callers check it before use.
std::shared_ptr<VirtualCamera> replayCamera(const std::string& path, bool loop,
                                            std::shared_ptr<StreamClock> clock = {}) {
    return openReplayCamera({"QV-REPLAY-TEST", path, loop}, nullptr, std::move(clock));
}

TEST(ReplayCamera, StreamsTheFileFromItsStartAtItsRecordedPace) {
    ScratchDir dir;
    const TestFile file = writeTestFile(dir.file("scene.raw"));
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = replayCamera(dir.file("scene.raw"), false, clock);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->getWidth(), 320);
    EXPECT_EQ(camera->getHeight(), 200);
    EXPECT_EQ(camera->description().product, "Quorvel File Replay");
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    camera->addTriggerCallback(collector.triggerCallback());
    ASSERT_TRUE(camera->startStreaming());
    // At its recorded pace: 280 ms in, the file's first 280 ms and no more.
    ASSERT_TRUE(clock->runFor(280ms));
    // The two bounds enclose one 2 ms delivery slot, 278000 to 280000. The file does have an event
    // at offset 280000, so the second check would catch a camera running ahead.
    EXPECT_TRUE(collector.reached(278000));
    EXPECT_FALSE(collector.reached(280000));
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(kFileSpan - 1); }));
    ASSERT_TRUE(clock->runFor(50ms));  // past the end: nothing more comes
    camera->stopStreaming();

    std::vector<EventRecord> expected = file.events;
    // From file time to stream time: 5000000 becomes 0 and 5299999 becomes 299999.
    for (auto& event : expected) event.timestampUs -= kFileStart;
    EXPECT_TRUE(quorvel::testing::sameEvents(expected, collector.events()));
    for (const auto& batch : collector.batches()) {
        // Integer division gives the 2 ms slot of a timestamp, so a batch may not cross a slot's
        // edge: 1900 and 2000 in one batch would give 0 and 1. Calling front() and back() also
        // relies on batches never being empty.
        EXPECT_EQ(batch.events.front().timestampUs / 2000, batch.events.back().timestampUs / 2000);
    }
    const auto triggers = collector.triggers();
    ASSERT_EQ(triggers.size(), file.triggers.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        EXPECT_EQ(triggers[i].timestampUs, file.triggers[i].timestampUs - kFileStart);
        EXPECT_EQ(triggers[i].polarity, file.triggers[i].polarity);
        EXPECT_EQ(triggers[i].id, 2);
    }

    // A new stream starts from the file's start again.
    collector.clear();
    // Without the clear() before this, reached(10000) could be met by the first stream's events,
    // and front() would be the first stream's event too.
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(10000); }));
    camera->stopStreaming();
    EXPECT_EQ(collector.events().front().timestampUs, 0u);
}

TEST(ReplayCamera, LoopsWithTimeGoingOnIncreasing) {
    ScratchDir dir;
    const TestFile file = writeTestFile(dir.file("loop.raw"));
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = replayCamera(dir.file("loop.raw"), true, clock);
    ASSERT_TRUE(camera);
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    ASSERT_TRUE(camera->startStreaming());
    // 601000 us lies in the third pass, so two whole passes and the step into a third are there to
    // compare.
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(2 * kFileSpan + 1000); }));
    camera->stopStreaming();
    const auto events = collector.events();
    const std::size_t perPass = file.events.size();
    ASSERT_GT(events.size(), 2 * perPass);
    // Strictly greater, also where passes join: the last event of pass 0 is at 299999 and the
    // first of pass 1 at 300000.
    for (std::size_t i = 1; i < events.size(); ++i) ASSERT_GT(events[i].timestampUs, events[i - 1].timestampUs);
    for (std::size_t i = 0; i < 2 * perPass; ++i) {
        const EventRecord& original = file.events[i % perPass];
        // i / perPass is the pass and i % perPass the event within it. With 3000 events per pass,
        // i = 3000 gives pass 1, event 0, expected at 0 + 300000.
        EXPECT_EQ(events[i].timestampUs, original.timestampUs - kFileStart + (i / perPass) * kFileSpan);
        EXPECT_EQ(events[i].x, original.x);
        EXPECT_EQ(events[i].y, original.y);
    }
}

TEST(ReplayCamera, HasTheRegionOfInterestAndTheRateLimiterAndTheyApply) {
    ScratchDir dir;
    writeTestFile(dir.file("tools.raw"));
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = replayCamera(dir.file("tools.raw"), true, clock);
    ASSERT_TRUE(camera);
    const auto infos = camera->getToolsInfo();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].type, ToolType::RegionOfInterest);
    EXPECT_EQ(infos[1].type, ToolType::EventRateLimiter);
    // A tool that the camera does not have comes back as null, not as a disabled one.
    EXPECT_FALSE(camera->getTool(ToolType::Biases));

    auto roi = camera->getTool(ToolType::RegionOfInterest);
    // One more than the sensor's 320 columns is refused; the width set next is the one that
    // applies.
    EXPECT_FALSE(roi->setValue("width", std::int32_t{321}));  // the file's size
    ASSERT_TRUE(roi->setValue("width", std::int32_t{100}));
    ASSERT_TRUE(roi->setValue("enabled", true));
    auto limiter = camera->getTool(ToolType::EventRateLimiter);
    ASSERT_TRUE(limiter->set("maxEventsPerSecond", std::int32_t{4000}));
    ASSERT_TRUE(limiter->set("enabled", true));
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(250000); }));
    camera->stopStreaming();
    // The window lets the diagonal through for 10 ms of every 32 ms, at
    // 10 events per ms: the limit of 4 per ms binds then.
    const auto events = collector.events();
    std::size_t end = 0;
    // A sliding window: for each event, `end` moves to the first event 10 ms or more later, so end
    // - begin counts the events in that span. `end` never moves back, which works because the
    // timestamps do not decrease.
    for (std::size_t begin = 0; begin < events.size(); ++begin) {
        EXPECT_LT(events[begin].x, 100);
        while (end < events.size() && events[end].timestampUs < events[begin].timestampUs + 10000) ++end;
        // 4000 events per second make 40 in 10 ms; one more is allowed at the window's edge.
        ASSERT_LE(end - begin, 41u) << "10 ms from " << events[begin].timestampUs;
    }
    // Keeps the loop above from passing on an empty or nearly empty stream. Eight sweeps begin
    // within 250 ms, each letting about 40 events through, so about 320 are expected.
    EXPECT_GT(events.size(), 200u);
}

TEST(ReplayCamera, RecordingAReplayGivesTheSameEventsBack) {
    ScratchDir dir;
    const TestFile file = writeTestFile(dir.file("source.raw"));
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = replayCamera(dir.file("source.raw"), false, clock);
    ASSERT_TRUE(camera);
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    // Started before the stream, so that the copy holds the first event as well.
    ASSERT_TRUE(camera->startRecording(dir.file("copy.raw")));
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(kFileSpan - 1); }));
    camera->stopStreaming();
    // The recording is not stopped by a call of its own: stopStreaming() has to leave a complete
    // file that can be read at once.
    const auto copy = quorvel::testing::readWholeFile(dir.file("copy.raw"));
    ASSERT_TRUE(copy.readable);
    EXPECT_EQ(copy.width, 320);
    // Compared with the collected events, not with the source's, because the copy carries stream
    // time, which starts at 0.
    EXPECT_TRUE(quorvel::testing::sameEvents(collector.events(), copy.events));
    // No trigger callback was added, yet the triggers must be in the copy: recording does not
    // depend on who listens.
    EXPECT_EQ(copy.triggers.size(), file.triggers.size());
}

// Refused with one line that says why, in the words of the reader that
// recognised the file when one did.
TEST(ReplayCamera, RefusesAFileNoReaderTakesSayingWhy) {
    ScratchDir dir;
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a camera opens it.
    std::ofstream(dir.file("notes.bin"), std::ios::binary) << std::string("\x01\x02\x03\xff\xfe", 5);
    // The header names the format but leaves out the sensor size, so a reader recognises the file
    // and then refuses it. That differs from notes.bin, which no reader claims.
    std::ofstream(dir.file("sizeless.raw"), std::ios::binary) << "% evt 3.0\n% end\n" << std::string(64, '\x60');
    const std::pair<std::string, std::string> cases[] = {
        {"notes.bin", "no reader recognises the file's format"},
        {"missing.raw", "no file at this path"},
        {"sizeless.raw", "EVT 3.0 header gives no sensor size"},
    };
    for (const auto& [name, reason] : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(replayCamera(dir.file(name), false)) << name;
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find("QV-REPLAY-TEST"), std::string::npos) << said;
        EXPECT_NE(said.find(dir.file(name) + " is not an event file that can be read: " + reason), std::string::npos) << said;
    }
}

// The recordings that other tools wrote, replayed as live cameras: every
// event once, in a stream that starts at 0 where the file starts, with the
// size, the counts and the span that other readers found in them.
class ReplayOfARealRecording : public ::testing::TestWithParam<quorvel::testing::RealRecording> {};

TEST_P(ReplayOfARealRecording, StreamsEveryEventWithTheFactsOtherReadersFound) {
    const auto& facts = GetParam();
    const auto dir = quorvel::testing::realRecordingsDir();
    // The recordings may be absent from a machine; the test is then skipped with the reason, not
    // failed.
    if (!dir) GTEST_SKIP() << quorvel::testing::realRecordingsAbsence();
    auto clock = std::make_shared<ManualStreamClock>();
    auto camera = replayCamera((*dir / facts.file).string(), false, clock);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->getWidth(), facts.width);
    EXPECT_EQ(camera->getHeight(), facts.height);
    // A stream's 0 is the earliest record of either kind. With a first event at 1000 and a trigger
    // at 900, the file starts at 900 and the first event is due at 100.
    std::uint64_t fileStart = facts.firstUs;
    for (const auto& t : facts.triggers) fileStart = std::min(fileStart, t.t);
    StreamCollector collector;
    camera->addEventCallback(collector.eventCallback());
    camera->addTriggerCallback(collector.triggerCallback());
    ASSERT_TRUE(camera->startStreaming());
    ASSERT_TRUE(clock->runUntil([&] { return collector.reached(facts.lastUs - fileStart); }));
    ASSERT_TRUE(clock->runFor(50ms));  // past the end: nothing more comes
    camera->stopStreaming();

    const auto events = collector.events();
    // Stops the test on a wrong count, before front() and back() are used below.
    ASSERT_EQ(events.size(), facts.events);
    std::uint64_t on = 0;
    // An on event has polarity 1 and an off event 0, so the sum is the number of on events.
    for (const auto& e : events) on += e.polarity;
    EXPECT_EQ(on, facts.onEvents);
    EXPECT_EQ(events.front().timestampUs, facts.firstUs - fileStart);
    EXPECT_EQ(events.back().timestampUs, facts.lastUs - fileStart);
    const auto triggers = collector.triggers();
    ASSERT_EQ(triggers.size(), facts.triggers.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        EXPECT_EQ(triggers[i].timestampUs, facts.triggers[i].t - fileStart);
        EXPECT_EQ(triggers[i].id, facts.triggers[i].channel);
        EXPECT_EQ(triggers[i].polarity, facts.triggers[i].value);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReplayOfARealRecording, ::testing::ValuesIn(quorvel::testing::realRecordings()),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& c : name) {
                                 // GoogleTest takes only letters, digits and underscores in these
                                 // names, so "a-b.raw" becomes "a_b_raw". Files that differ only
                                 // in punctuation would clash. The cast matters because isalnum is
                                 // undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(VirtualCameraProvider, ListsInOrderAndOpensEachSerialOnceAtATime) {
    ScratchDir dir;
    writeTestFile(dir.file("a.raw"));
    std::ofstream(dir.file("junk.raw"), std::ios::binary) << std::string("\x01\x02\x03\xff\xfe", 5);
    SimulatedCameraConfig simulated;
    simulated.serial = "QV-SIM-0001";
    simulated.width = 64;
    simulated.height = 48;
    VirtualCameraProvider provider({simulated, ReplayCameraConfig{"QV-REPLAY-0001", dir.file("a.raw"), true},
                                    ReplayCameraConfig{"QV-REPLAY-JUNK", dir.file("junk.raw"), false}});
    const auto list = provider.listCameras();
    // The junk replay is listed too: a provider built directly from configs lists its entries as
    // given, and the unreadable file shows only when open() returns null.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].serial, "QV-SIM-0001");
    EXPECT_EQ(list[0].product, "Quorvel Simulated Sensor");
    EXPECT_EQ(list[1].serial, "QV-REPLAY-0001");
    EXPECT_EQ(list[1].product, "Quorvel File Replay");
    for (const auto& description : list) {
        EXPECT_EQ(description.manufacturer, "Quorvel");
        EXPECT_EQ(description.firmwareVersion, driverVersion());
    }

    EXPECT_FALSE(provider.open("QV-UNKNOWN"));
    EXPECT_FALSE(provider.open("QV-REPLAY-JUNK"));
    auto camera = provider.open("QV-SIM-0001");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->description().serial, "QV-SIM-0001");
    EXPECT_EQ(camera->getWidth(), 64);
    EXPECT_FALSE(provider.open("QV-SIM-0001"));  // open already
    auto replay = provider.open("QV-REPLAY-0001");
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->getWidth(), 320);

    camera->close();  // closed: free again, though the object lives
    auto again = provider.open("QV-SIM-0001");
    ASSERT_TRUE(again);
    replay.reset();  // destroyed: free again
    // The returned camera is dropped at the end of this statement, so the serial is held only for
    // the check.
    EXPECT_TRUE(provider.open("QV-REPLAY-0001"));
}

// Sets or, with nullptr, removes an environment variable of this process.
void setEnvironment(const char* name, const char* value) {
#ifdef _WIN32
    // On Windows, setting an empty value removes the variable.
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv(name);
    } else {
        // The 1 replaces a value that is already set; with 0 the old one would stay.
        setenv(name, value, 1);
    }
#endif
}

TEST(VirtualCameraProvider, ComesFromTheSettingWithOneLinePerBadEntry) {
    ScratchDir dir;
    writeTestFile(dir.file("a.raw"));
    // Three entries, of which the second has a width of 4096 that is refused. The path goes
    // through dump(), which adds the quotes and escapes backslashes.
    const std::string setting = R"([{"type":"simulated","serial":"QV-SIM-0001","width":32,"height":24},)"
                                R"({"type":"simulated","serial":"QV-SIM-0002","width":4096},)"
                                R"({"type":"replay","serial":"QV-REPLAY-0001","path":)" +
                                nlohmann::json(dir.file("a.raw")).dump() + "}]";  // escapes a Windows path
    setEnvironment("QUORVEL_CAMERAS", setting.c_str());
    ::testing::internal::CaptureStderr();
    auto provider = makeConfiguredCameraProvider();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // Removed before the provider is used, so later tests do not inherit it and the listing below
    // has to work from what was read at creation.
    setEnvironment("QUORVEL_CAMERAS", nullptr);

    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("width"), std::string::npos) << errors;
    const auto list = provider->listCameras();
    // The bad entry costs only itself: the entries before and after it stay, in the setting's
    // order.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].serial, "QV-SIM-0001");
    EXPECT_EQ(list[1].serial, "QV-REPLAY-0001");
    auto camera = provider->open("QV-SIM-0001");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->getWidth(), 32);

    // Unset: no camera, and nothing said.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(makeConfiguredCameraProvider()->listCameras().empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The library's own cameras: a replay entry whose file a reader recognised
// and refused is skipped with that reader's reason on its line; one whose
// file no reader recognises says so; one that reads is listed.
TEST(VirtualCameraProvider, TheLibrarysSettingSkipsAReplayWhoseFileIsRefusedSayingWhy) {
    ScratchDir dir;
    writeTestFile(dir.file("a.raw"));
    auto aedat4 = test_codec::aedat4::encode(320, 240, {{1'700'000'000'000'000, 1, 1, 1}}, {});
    // The bytes before this one stay intact, so the AEDAT 4 reader still recognises the file and
    // it is that reader's reason that must be reported.
    aedat4[18] = 0xFF;  // the header's root offset, now past its buffer
    quorvel::testing::writeBytes(dir.file("broken.aedat4"), aedat4);
    quorvel::testing::writeBytes(dir.file("notes.bin"), {0x01, 0x02, 0x03, 0xFF, 0xFE});
    nlohmann::json setting = nlohmann::json::array();
    setting.push_back({{"type", "replay"}, {"serial", "QV-REPLAY-BROKEN"}, {"path", dir.file("broken.aedat4")}});
    setting.push_back({{"type", "replay"}, {"serial", "QV-REPLAY-NOTES"}, {"path", dir.file("notes.bin")}});
    setting.push_back({{"type", "replay"}, {"serial", "QV-REPLAY-0001"}, {"path", dir.file("a.raw")}});
    setEnvironment("QUORVEL_CAMERAS", setting.dump().c_str());
    ::testing::internal::CaptureStderr();
    // The replay files are tried during this call, so the lines about refused ones fall inside the
    // capture.
    const auto providers = builtinCameraProviders();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    setEnvironment("QUORVEL_CAMERAS", nullptr);

    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
    // Entries are counted from 1 in the messages, so the first element of the array is entry 1.
    EXPECT_NE(errors.find("QUORVEL_CAMERAS: entry 1 skipped: it names a \"path\" that cannot be replayed: " +
                          dir.file("broken.aedat4") + ": AEDAT 4 header does not verify as a size-prefixed buffer"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("entry 2 skipped: it names a \"path\" that cannot be replayed: " + dir.file("notes.bin") +
                          ": no reader recognises the file's format"),
              std::string::npos)
        << errors;
    ASSERT_EQ(providers.size(), 1u);
    const auto list = providers[0]->listCameras();
    // Unlike a provider built directly from configs, this one leaves out replays that cannot be
    // read, so a client never sees their serials.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].serial, "QV-REPLAY-0001");
}

}  // namespace
}  // namespace quorvel
