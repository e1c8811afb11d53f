// PlaybackSession: the process-wide playback of one event file.
//
// Two mutexes, taken only in this order:
//
//   workerMutex  ->  mutex (the playback mutex)
//
// `mutex` guards every field except `worker`, `workerMutex`,
// `stopRequested`, `openStopRequests`, and the drawing buffer
// (`accumulation`, `windowEventCount`), which belongs to the holder of the
// reader lease. While it is held no other mutex is taken (not the camera's,
// not the live frame's, not `workerMutex`), and no one reads the file.
//
// `workerMutex` guards the thread handle `worker`. It is taken only on
// JavaScript threads (any environment), and at unload, by whatever starts,
// stops or joins the worker, and it is held across a stop and the reset or
// reopen that follows, so that another environment cannot start a worker in
// between. It may be held while taking `mutex`, never the reverse. The worker
// thread never takes it, so joining the worker with `workerMutex` held cannot
// deadlock, whereas joining it with `mutex` held would.
//
// The reader lease. The reader serves one thread at a time, and a read can
// take seconds (a cold disk, a network share), so nobody reads with `mutex`
// held: every status query and command would wait for the disk. A thread
// that is to read takes the lease under `mutex` (`readerBusy`), releases
// `mutex`, reads and draws into `accumulation`, and takes `mutex` again to
// publish (only if the frame is still wanted: `changeCount`, `renderCount`)
// and to give the lease back. The lease is never waited for with `mutex`
// held: a command that finds the reader busy leaves its frame in
// `pendingRender`, and the holder draws it before giving the lease back, so
// the command returns without waiting for another thread's read. Waiting on
// `wakeup` for the lease (the worker, a reset) releases `mutex`. Only the
// open, which holds `mutex` from the reset to its end, reads with it held:
// no one else can then take the lease, and queries wait rather than see a
// half-opened file.
//
// `stopRequested` is set with `mutex` held, so that a worker between its test
// and its wait cannot miss it, and read by the worker without it; it is
// cleared only while no worker runs (before one starts, after one is joined).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "playback/frame_job.h"
#include "playback/playback_arithmetic.h"
#include "playback/timeline_entry.h"
#include "quorvel/file_reader.h"

namespace quorvel_native {

enum class PlaybackState : std::uint32_t {
    Idle = 0,
    Loaded = 1,
    Playing = 2,
    Paused = 3,
    Finished = 4,
};

// What belongs to the open file: its description, the playback position
// and settings, the frames drawn from it and its timeline. Every field
// starts from its value-initialised default when a file closes, so the next
// one opens on a clean slate.
struct PlaybackFileState {
    PlaybackState state = PlaybackState::Idle;
    std::string eventFilePath;  // as the caller gave it; non-empty exactly while a file is open
    std::string rgbFilePath;    // stored and echoed only
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint64_t startTimestampUs = 0;
    std::uint64_t endTimestampUs = 0;  // never below startTimestampUs
    std::uint64_t cursorUs = 0;        // where the next rendered window starts
    std::uint64_t currentTimestampUs = 0;  // of the last published frame, which it is stamped with
    std::uint64_t eventCount = 0;
    double speed = 1.0;
    std::uint64_t accumulationUs = kPlaybackFramePeriodUs;       // requested window
    std::uint64_t adaptiveWindowUs = kPlaybackFramePeriodUs;     // never above the requested one
    std::uint64_t effectiveAccumulationUs = kPlaybackFramePeriodUs;  // last rendered
    std::uint64_t framePeriodUs = kPlaybackFramePeriodUs;       // module clock, at least 33333
    // The drawing buffer, width * height while a file is open; used by the
    // lease holder (see above), sized by the open.
    std::vector<std::uint8_t> accumulation;
    std::uint64_t windowEventCount = 0;
    std::vector<std::uint8_t> published;
    std::uint64_t sequence = 0;
    std::uint64_t publishedEventCount = 0;
    std::vector<TimelineEntry> timeline;
};

// The file's state is a base rather than a member so that every field keeps
// its plain name (session.cursorUs) and reset() can assign it whole.
struct PlaybackSession : PlaybackFileState {
    std::mutex mutex;
    // Notified when the state, `stopRequested` or the lease changes: the
    // worker waits here while not Playing or while another thread reads.
    std::condition_variable wakeup;
    std::unique_ptr<quorvel::EvFileReader> reader;
    std::mutex workerMutex;
    std::thread worker;
    std::atomic<bool> stopRequested{false};
    // Threads that want the session while an open may be building its
    // timeline (shutdown, a teardown, another open): the open gives up.
    std::atomic<std::uint32_t> openStopRequests{0};
    bool readerBusy = false;  // the reader lease is taken
    // Commands waiting for the lease: the worker lets them go first.
    std::uint32_t readerWaiters = 0;
    std::optional<PlaybackFrameJob> pendingRender;  // asked for while the reader was busy
    // Written under `mutex`, read without it between the pieces of a read, so
    // that a frame that is no longer wanted is abandoned early. A seek, a
    // step, a state change and a new file count in `changeCount` (a worker
    // frame begun before is dropped); every frame request and new file in
    // `renderCount` (a requested frame superseded by a later one is dropped).
    std::atomic<std::uint64_t> changeCount{0};
    std::atomic<std::uint64_t> renderCount{0};
    // Every window request: a worker frame read before it leaves the
    // adaptive window as the request set it.
    std::uint64_t windowRequests = 0;

    PlaybackSession() = default;
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    // Puts the file's state back to its defaults. Playback mutex held, the
    // reader closed and the lease free: resetPlaybackSession below is the
    // way to close a file.
    void reset();
};

// Proof that the caller holds `workerMutex` of the playback session.
using PlaybackWorkerLock = std::unique_lock<std::mutex>;

// Closes the file and puts the file's state back to its defaults (reset()).
// `lock` holds the playback mutex of `session`; the worker stopped beforehand
// (and `workerMutex` held since, where another environment could start one).
// A command of another environment that is still reading is waited for (the
// mutex released meanwhile); its frame is dropped.
void resetPlaybackSession(PlaybackSession& session, std::unique_lock<std::mutex>& lock);

// Tells the worker to stop, wakes it and joins it; returns at once when no
// worker runs. Afterwards no worker exists and `stopRequested` is false.
// Never called with the playback mutex held. The first form takes
// `workerMutex` itself; the second is for a caller that holds it (and throws
// std::logic_error if `workerLock` does not own it).
void stopPlaybackWorker(PlaybackSession& session);
void stopPlaybackWorker(PlaybackSession& session, const PlaybackWorkerLock& workerLock);

// Throws std::logic_error unless `workerLock` owns the session's
// `workerMutex`.
void requirePlaybackWorkerLock(const PlaybackSession& session, const PlaybackWorkerLock& workerLock);

}  // namespace quorvel_native
