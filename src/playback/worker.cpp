#include "playback/worker.h"

#include <algorithm>
#include <functional>
#include <thread>

#include "base/module_clock.h"
#include "playback/playback_arithmetic.h"
#include "playback/reader_lease.h"

namespace quorvel_native {

namespace {

// One frame of playback, from the cursor on. `lock` holds the playback mutex
// (released while the frame is read); `t0Ns` is when the frame began. The
// frame is dropped if a seek, a step, a state change or a new file came in
// while it was read; a speed or window change applies from the next frame.
void playWorkerFrame(PlaybackSession& session, std::unique_lock<std::mutex>& lock, std::int64_t t0Ns) {
    const std::uint64_t start = session.startTimestampUs;
    const std::uint64_t end = session.endTimestampUs;
    const std::uint64_t from = clampToPlaybackFile(session.cursorUs, start, end);
    if ((start == 0 && end == 0) || from >= end) {
        session.cursorUs = end;
        session.state = PlaybackState::Finished;
        return;
    }

    const std::uint64_t change = session.changeCount.load();
    const std::uint64_t windowRequests = session.windowRequests;
    const std::uint64_t advance = playbackAdvanceUs(session.speed);
    const std::uint64_t remaining = end - from;
    // The last frame takes everything that is left, even beyond the window.
    const std::uint64_t slice =
        advance > remaining
            ? remaining
            : std::min(playbackWindowUs(session.accumulationUs, session.adaptiveWindowUs), remaining);

    PlaybackReaderLease lease(session, lock, &session.stopRequested);
    const auto outdated = [&session, change] { return session.changeCount.load() != change; };
    if (!lease.draw(from, slice, outdated) || outdated()) return;

    // The frame carries the time at which the next slice starts.
    const std::uint64_t next = advance > remaining ? end : from + advance;
    publishPlaybackFrame(session, next);
    session.effectiveAccumulationUs = slice;
    session.cursorUs = next;

    const std::int64_t elapsedUs = (moduleNowNs() - t0Ns) / 1000;
    const std::uint64_t renderUs = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsedUs, 1));
    session.framePeriodUs = std::max(renderUs, kPlaybackFramePeriodUs);
    // A window requested while this frame was read has set the adaptive
    // window afresh; the adaptation starts from there with the next frame.
    if (session.windowRequests == windowRequests) {
        session.adaptiveWindowUs =
            adaptPlaybackWindowUs(session.accumulationUs, session.adaptiveWindowUs, slice, renderUs);
    }

    if (next >= end) session.state = PlaybackState::Finished;
}

void runWorkerLoop(PlaybackSession& session) {
    if (session.stopRequested) return;
    std::unique_lock<std::mutex> lock(session.mutex);
    for (;;) {
        // A command waiting for the reader goes first, so that its frame is
        // out before it returns.
        session.wakeup.wait(lock, [&session] {
            return session.stopRequested ||
                   (session.state == PlaybackState::Playing && !session.readerBusy && session.readerWaiters == 0);
        });
        if (session.stopRequested) return;
        if (!session.reader) {
            session.state = PlaybackState::Idle;
            return;
        }
        const std::int64_t t0Ns = moduleNowNs();
        try {
            playWorkerFrame(session, lock, t0Ns);
        } catch (...) {
            // Playback waits for the viewer's next command instead of failing
            // again and again; nothing half drawn was published.
            session.state = PlaybackState::Paused;
        }
        if (session.stopRequested) return;
        // Paced on the module's clock; a frame that took longer than the
        // period is followed at once. A stop request ends the wait.
        const std::int64_t dueNs = t0Ns + kPlaybackIterationNs;
        if (moduleNowNs() < dueNs) waitOnModuleClock(lock, session.wakeup, dueNs, session.stopRequested);
        if (session.stopRequested) return;
    }
}

}  // namespace

void runPlaybackWorker(PlaybackSession& session) noexcept {
    try {
        runWorkerLoop(session);
    } catch (...) {
        // Only a failing lock or wait gets here. The thread ends; ending the
        // process instead is never the answer.
    }
}

void startPlaybackWorker(PlaybackSession& session, const PlaybackWorkerLock& workerLock) {
    requirePlaybackWorkerLock(session, workerLock);
    if (session.worker.joinable()) return;
    session.stopRequested = false;
    session.worker = std::thread(runPlaybackWorker, std::ref(session));
}

}  // namespace quorvel_native
