// The reader lease of the playback session (see session.h): the right to
// read the open file and to draw into `accumulation` with the playback mutex
// released, held by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "playback/frame_job.h"
#include "playback/render.h"
#include "playback/session.h"

namespace quorvel_native {

class PlaybackReaderLease {
public:
    // Takes the lease, which must be free; a file is open. `lock` holds the
    // playback mutex whenever a member is entered or left. With `stop` (the
    // worker's stop flag) every draw of this lease gives up once it is set.
    PlaybackReaderLease(PlaybackSession& session, std::unique_lock<std::mutex>& lock,
                        const std::atomic<bool>* stop = nullptr);
    // Shows the frames that others asked for while the lease was out (they
    // did not wait for it), then gives the lease back and wakes whoever
    // waits for it. Their reader failures are dropped: the requesters have
    // returned already.
    ~PlaybackReaderLease();
    PlaybackReaderLease(const PlaybackReaderLease&) = delete;
    PlaybackReaderLease& operator=(const PlaybackReaderLease&) = delete;

    // Reads and draws [fromUs, fromUs + lengthUs) into `accumulation` with
    // the mutex released. False when `abandoned()` (or the stop flag) turned
    // true between two pieces.
    bool draw(std::uint64_t fromUs, std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned);

    // Draws and publishes a requested frame, unless a later request or file
    // supersedes it first. Reader failures propagate.
    void show(const PlaybackFrameJob& job);

private:
    bool stopped() const { return stop_ != nullptr && stop_->load(); }

    PlaybackSession& session_;
    std::unique_lock<std::mutex>& lock_;
    const std::atomic<bool>* const stop_;
};

// Publishes a drawn frame that a command asked for and moves the cursor
// after it. Playback mutex held, by the lease holder or the open.
void completePlaybackFrameJob(PlaybackSession& session, const PlaybackFrameJob& job);

// Shows `job` for a command (see renderPlaybackWindow): with the lease at
// once if the reader is free; else after waiting a little for it; else by
// leaving it to the lease holder. `lock` holds the playback mutex.
void requestPlaybackFrame(PlaybackSession& session, std::unique_lock<std::mutex>& lock, PlaybackFrameJob job);

}  // namespace quorvel_native
