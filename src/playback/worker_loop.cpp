#include "playback/worker_loop.h"

#include <algorithm>
#include <limits>

#include "base/module_clock.h"
#include "playback/playback_arithmetic.h"

namespace quorvel_native {

namespace {

// Shows a frame that a command asked for, unless a later request, the stop
// or a new file supersedes it first.
void showRequestedFrame(PlaybackSession& session, std::unique_lock<std::mutex>& lock,
                        const PlaybackFrameRequest& request, const std::atomic<bool>& stop) {
    if (!session.reader.drawRequest(lock, request, stop)) return;
    session.effectiveAccumulationUs = request.job.lengthUs;
    publishPlaybackFrame(session, request.job.frameTimestampUs);
    session.cursorUs = request.job.cursorAfterUs;
    session.framePeriodUs = kPlaybackFramePeriodUs;
    session.reader.shown(request);
}

// One frame of playback, from the cursor on; `t0Ns` is when it began. The
// frame is dropped if a seek, a step, a state change or a new file came in
// while it was read; a speed or window change applies from the next frame.
void playWorkerFrame(PlaybackSession& session, std::unique_lock<std::mutex>& lock, std::int64_t t0Ns,
                     const std::atomic<bool>& stop) {
    const std::uint64_t start = session.startTimestampUs;
    const std::uint64_t end = session.endTimestampUs;
    const std::uint64_t from = clampToPlaybackFile(session.cursorUs, start, end);
    if ((start == 0 && end == 0) || from >= end) {
        session.cursorUs = end;
        session.state = PlaybackState::Finished;
        return;
    }

    const std::uint64_t change = session.reader.changeMark();
    const std::uint64_t windowRequests = session.windowRequests;
    const std::uint64_t advance = playbackAdvanceUs(session.speed);
    const std::uint64_t remaining = end - from;
    // The last frame takes everything that is left, even beyond the window.
    const std::uint64_t slice =
        advance > remaining
            ? remaining
            : std::min(playbackWindowUs(session.accumulationUs, session.adaptiveWindowUs), remaining);

    const auto outdated = [&session, &stop, change] { return stop.load() || session.reader.changeMark() != change; };
    if (!session.reader.drawUnlocked(lock, from, slice, outdated) || outdated()) return;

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

void runWorkerLoop(PlaybackSession& session, std::unique_lock<std::mutex>& lock, const std::atomic<bool>& stop) {
    std::atomic<bool>& interrupt = session.worker.interrupt();
    // When the next frame of playback is due; none before the first.
    std::int64_t dueNs = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        session.wakeup.wait(lock, [&session, &stop] {
            return stop.load() || session.reader.hasRequest() || session.state == PlaybackState::Playing;
        });
        // Looked at from here on: a later request or stop sets it again.
        interrupt = stop.load();
        if (stop) return;
        // A command's frame goes first, so that it is out before the
        // command returns.
        if (std::optional<PlaybackFrameRequest> request = session.reader.takeRequest()) {
            showRequestedFrame(session, lock, *request, stop);
            continue;
        }
        // Paced on the module's clock; a frame that took longer than the
        // period is followed at once. The stop and a request end the wait.
        if (moduleNowNs() < dueNs) {
            waitOnModuleClock(lock, session.wakeup, dueNs, interrupt);
            continue;
        }
        const std::int64_t t0Ns = moduleNowNs();
        dueNs = t0Ns + kPlaybackIterationNs;
        try {
            playWorkerFrame(session, lock, t0Ns, stop);
        } catch (...) {
            // Playback waits for the viewer's next command instead of failing
            // again and again; nothing half drawn was published.
            session.state = PlaybackState::Paused;
        }
        // The period is waited out after every frame, also the one that
        // ends playback, before the state is looked at again.
        if (moduleNowNs() < dueNs) waitOnModuleClock(lock, session.wakeup, dueNs, interrupt);
    }
}

}  // namespace

void runPlaybackWorker(PlaybackSession& session, const std::atomic<bool>& stop) noexcept {
    try {
        std::unique_lock<std::mutex> lock(session.mutex);
        try {
            runWorkerLoop(session, lock, stop);
        } catch (...) {
            // Only a failing lock or wait gets here. The thread ends; ending
            // the process instead is never the answer.
        }
        // Nobody shows requested frames any more: their requesters return.
        if (!lock.owns_lock()) lock.lock();
        session.reader.setServing(false);
    } catch (...) {
    }
}

void wakePlaybackWorker(PlaybackSession& session) {
    session.worker.interrupt() = true;
    session.wakeup.notify_all();
}

}  // namespace quorvel_native
