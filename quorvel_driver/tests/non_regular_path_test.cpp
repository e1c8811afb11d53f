// Only regular files are event files: a FIFO, a device, a socket or a
// directory is refused, by the readers, the replay camera and the
// recorder, without being opened for reading (a FIFO opened for reading
// waits for a writer, for ever if none comes; one opened for writing waits
// for a reader). Each case runs in a child process with a deadline, so that
// a regression shows as a failure instead of a hung suite.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cameras/replay_camera.h"
#include "cameras/simulated_camera.h"
#include "child_deadline.h"
#include "event_file_test_support.h"
#include "formats/evt3_writer.h"
#include "quorvel/file_reader.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

using namespace quorvel::testing;

// What each user of a path must answer for something that is not a file.
bool everyoneRefuses(const std::string& path) {
    if (EvFileReader::createFileReader(path)) return false;
    if (openReplayCamera({"QV-NOT-A-FILE", path, false}, nullptr)) return false;
    if (Evt3Writer::create(path, 640, 480)) return false;
    SimulatedCameraConfig config;
    config.serial = "QV-RECORDS-NOWHERE";
    auto camera = openSimulatedCamera(config, nullptr);
    if (!camera) return false;
    const bool recorded = camera->startRecording(path);
    camera->close();
    return !recorded;
}

TEST(NonRegularPath, ADirectoryIsRefusedByReadersReplayAndRecorder) {
    ScratchDir dir;
    EXPECT_TRUE(everyoneRefuses(dir.path()));
}

#ifndef _WIN32

TEST(NonRegularPath, AFifoIsRefusedWithoutWaitingForAWriter) {
    ScratchDir dir;
    const std::string fifo = dir.file("stream.raw");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(yesWithinSeconds([&] { return everyoneRefuses(fifo); }));
}

TEST(NonRegularPath, DevicesAreRefused) {
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(device);
        EXPECT_TRUE(yesWithinSeconds([&] { return everyoneRefuses(device); }));
    }
}

TEST(NonRegularPath, ASocketIsRefused) {
    ScratchDir dir;
    const std::string path = dir.file("events.sock");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    EXPECT_TRUE(yesWithinSeconds([&] { return everyoneRefuses(path); }));
    close(listener);
}

#endif

}  // namespace
}  // namespace quorvel
