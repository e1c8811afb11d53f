// PlaybackSession: the process-wide playback of one event file.
//
// `mutex` (the playback mutex) guards every field except `worker`,
// `workerMutex` and `stopRequested`. It is never held together with another
// mutex of the module, and the worker thread is never joined while it is
// held, because the worker takes it in every iteration.
//
// `worker` is touched only on JavaScript threads, under `workerMutex`, so
// that two environments starting and stopping playback at once cannot race
// on the thread handle. The worker itself never takes `workerMutex`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

inline constexpr std::uint64_t kPlaybackFramePeriodUs = 33333;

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

// Closes the file and puts every field but the worker's back to its default.
// Playback mutex held; the worker stopped beforehand.
void resetPlaybackSession();

// Tells the worker to stop, wakes it and joins it; returns at once when no
// worker runs. Never called with the playback mutex held.
void stopPlaybackWorker();

}  // namespace quorvel_native
