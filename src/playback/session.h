// PlaybackSession: the process-wide playback of one event file.
//
// Who guards what:
// - `mutex` (the playback mutex) guards the file's state (PlaybackFileState)
//   and the request side of `reader`. While it is held no other mutex of the
//   module is taken (not the camera's, not the live frame's), and no one
//   reads the file or waits for a read.
// - The reading side of `reader` (the file, the frame being drawn) belongs
//   to the one thread that reads: the open before it installs the file, the
//   worker afterwards (playback_reader.h).
// - `worker` (worker.h) is the reading thread with its lock, which is taken
//   before `mutex`, never after it, and held by whatever stops the worker
//   and then closes, reopens or resets the session.
//
// Lock order: worker lock -> mutex. JavaScript calls take `mutex` only for
// their own work, never while a file is read: the queries, the setters and
// the commands return at once, or within a short wait for a requested frame
// (playback_reader.h), and none waits for another environment's open, which
// reads without `mutex` and shows the file only once it is whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "playback/playback_arithmetic.h"
#include "playback/playback_reader.h"
#include "playback/timeline_entry.h"
#include "playback/worker.h"

namespace quorvel_native {

enum class PlaybackState : std::uint32_t {
    Idle = 0,
    Loaded = 1,
    Playing = 2,
    Paused = 3,
    Finished = 4,
};

// The timeline of a file never changes once built: a query takes it by
// handle under the mutex and builds its answer after releasing it.
using SharedTimeline = std::shared_ptr<const std::vector<TimelineEntry>>;

// What belongs to the open file, all guarded by the playback mutex: its
// description, the playback position and settings, the frame published last
// and the timeline. Every field starts from its value-initialised default
// when a file closes, so the next one opens on a clean slate.
struct PlaybackFileState {
    // Which file of the session's life this is (0: none), so that a command
    // that waited for a frame can tell whether its file is still open.
    std::uint64_t fileNumber = 0;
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
    // Every window request: a worker frame drawn across one leaves the
    // adaptive window as the request set it.
    std::uint64_t windowRequests = 0;
    std::vector<std::uint8_t> published;  // width * height once a frame is out
    std::uint64_t sequence = 0;
    std::uint64_t publishedEventCount = 0;
    SharedTimeline timeline;  // empty while no file is open
};

// The file's state is a base rather than a member so that every field keeps
// its plain name (session.cursorUs) and reset() can assign it whole.
struct PlaybackSession : PlaybackFileState {
    std::mutex mutex;
    // Notified when the state changes, a frame is asked for or the worker is
    // to stop: the worker waits here while it has nothing to do.
    std::condition_variable wakeup;
    PlaybackReader reader;
    PlaybackWorker worker;
    std::uint64_t filesOpened = 0;  // the last fileNumber given; playback mutex

    PlaybackSession() = default;
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    // Puts the file's state back to its defaults. Playback mutex held:
    // resetPlaybackSession below is the way to close a file.
    void reset() { static_cast<PlaybackFileState&>(*this) = PlaybackFileState{}; }
};

// Closes the file and puts the session back to its defaults: the file's
// state, what was asked of the reader. The worker was stopped beforehand
// (worker.stop), and `workerLock` held since, so nothing reads the file;
// the playback mutex is not held on entry (it is taken here, and the file
// is closed after it is released again).
void resetPlaybackSession(PlaybackSession& session, const PlaybackWorker::Lock& workerLock);

// Publishes the frame the reader drew last, stamped `timestampUs`: it
// becomes the next frame of the viewer's polls. Playback mutex held, by the
// thread that reads (or by the open, before there is one).
void publishPlaybackFrame(PlaybackSession& session, std::uint64_t timestampUs);

// The frame that shows the window of `lengthUs` from `fromUs` (kept to the
// file), stamped `frameTimestampUs`, after which the cursor is at
// `cursorAfterUs` (both clamped to the file). Nothing of the file left means
// an empty frame. Playback mutex held.
PlaybackFrameJob playbackWindowJob(const PlaybackFileState& session, std::uint64_t fromUs, std::uint64_t lengthUs,
                                   std::uint64_t frameTimestampUs, std::uint64_t cursorAfterUs);
// The frame that shows the window starting at `timestampUs` (clamped to the
// file): it carries the window's end, and the cursor moves there.
PlaybackFrameJob playbackFrameAtJob(const PlaybackFileState& session, std::uint64_t timestampUs);

}  // namespace quorvel_native
