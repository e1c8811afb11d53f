// PlaybackSession: the process-wide playback of one event file.
//
// Two mutexes, taken only in this order:
//
//   workerMutex  ->  mutex (the playback mutex)
//
// `mutex` guards every field except `worker`, `workerMutex` and
// `stopRequested`. While it is held no other mutex is taken: not the
// camera's, not the live frame's, and not `workerMutex`.
//
// `workerMutex` guards the thread handle `worker`. It is taken only on
// JavaScript threads (any environment), and at unload, by whatever starts,
// stops or joins the worker, and it is held across a stop and the reset or reopen that follows,
// so that another environment cannot start a worker in between. It may be
// held while taking `mutex`, never the reverse. The worker thread never takes
// it, so joining the worker with `workerMutex` held cannot deadlock, whereas
// joining it with `mutex` held would: the worker takes `mutex` in every
// iteration.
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
#include <string>
#include <thread>
#include <vector>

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

struct PlaybackSession {
    std::mutex mutex;
    std::condition_variable wakeup;  // the worker waits here while not Playing
    std::unique_ptr<quorvel::EvFileReader> reader;
    std::mutex workerMutex;
    std::thread worker;
    std::atomic<bool> stopRequested{false};
    PlaybackState state = PlaybackState::Idle;
    std::string eventFilePath;  // as the caller gave it; non-empty exactly while a file is open
    std::string rgbFilePath;    // stored and echoed only
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint64_t startTimestampUs = 0;
    std::uint64_t endTimestampUs = 0;  // never below startTimestampUs
    std::uint64_t cursorUs = 0;        // where the next rendered window starts
    std::uint64_t currentTimestampUs = 0;  // of the last published frame
    std::uint64_t eventCount = 0;
    double speed = 1.0;
    std::uint64_t accumulationUs = kPlaybackFramePeriodUs;       // requested window
    std::uint64_t adaptiveWindowUs = kPlaybackFramePeriodUs;     // never above the requested one
    std::uint64_t effectiveAccumulationUs = kPlaybackFramePeriodUs;  // last rendered
    std::uint64_t framePeriodUs = kPlaybackFramePeriodUs;       // wall clock, at least 33333
    std::vector<std::uint8_t> accumulation;  // width * height while a file is open
    std::uint64_t windowEventCount = 0;
    std::vector<std::uint8_t> published;
    std::uint64_t sequence = 0;
    std::uint64_t publishedTimestampUs = 0;  // always equal to currentTimestampUs
    std::uint64_t publishedEventCount = 0;
    std::vector<TimelineEntry> timeline;

    PlaybackSession() = default;
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;
};

// Proof that the caller holds `workerMutex` of the playback session.
using PlaybackWorkerLock = std::unique_lock<std::mutex>;

// Closes the file and puts every field but the worker's back to its default.
// Playback mutex held; the worker stopped beforehand (and `workerMutex` held
// since, where another environment could start one).
void resetPlaybackSession();

// Tells the worker to stop, wakes it and joins it; returns at once when no
// worker runs. Afterwards no worker exists and `stopRequested` is false.
// Never called with the playback mutex held. The first form takes
// `workerMutex` itself; the second is for a caller that holds it (and throws
// std::logic_error if `workerLock` does not own it).
void stopPlaybackWorker();
void stopPlaybackWorker(const PlaybackWorkerLock& workerLock);

// Throws std::logic_error unless `workerLock` owns the session's
// `workerMutex`.
void requirePlaybackWorkerLock(const PlaybackWorkerLock& workerLock);

}  // namespace quorvel_native
