// The four commands that steer playback: play, pause and stop with an
// optional seek, single frame steps, speed and accumulation window.
//
// A command that wants a frame (a seek, a step, "stop", "play" from the
// end) asks the worker for it and waits a little (playback_reader.h): it
// never reads the file itself, and never waits for a long read.
#include <optional>
#include <string>

#include "base/call_frame.h"
#include "playback/playback_arithmetic.h"
#include "playback/playback_bindings.h"
#include "playback/worker_loop.h"

namespace quorvel_native::js {

namespace {

void requireOpenFile(const PlaybackSession& session) {
    if (session.eventFilePath.empty()) throw ModuleError("no playback file is open");
}

// A worker frame being read when the state changes is not shown.
void changePlaybackState(PlaybackSession& session, PlaybackState state) {
    if (session.state == state) return;
    session.state = state;
    session.reader.markChange();
}

// Asks the worker for `job`'s frame. Returns with the playback mutex held
// again, the frame out or following the worker's read in progress, and the
// cursor after the frame either way; throws "no playback file is open" when
// the file closed (or another opened) meanwhile, as the frame was for it.
void requestPlaybackFrame(PlaybackSession& session, std::unique_lock<std::mutex>& lock, const PlaybackFrameJob& job) {
    const std::uint64_t file = session.fileNumber;
    const PlaybackRequestOutcome outcome =
        session.reader.request(lock, job, [&session] { wakePlaybackWorker(session); });
    if (session.fileNumber != file) throw ModuleError("no playback file is open");
    // The next command, and the worker's next frame, go on from where this
    // frame leaves the cursor.
    if (outcome == PlaybackRequestOutcome::Following) session.cursorUs = job.cursorAfterUs;
}

void requestPlaybackFrameAt(PlaybackSession& session, std::unique_lock<std::mutex>& lock, std::uint64_t timestampUs) {
    requestPlaybackFrame(session, lock, playbackFrameAtJob(session, timestampUs));
}

}  // namespace

napi_value setPlaybackState(napi_env env, napi_callback_info info, PlaybackSession& session) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 2);
        requireArguments(arguments, 1, "setPlaybackState requires a state");
        const std::string command = readStringArgument(env, arguments[0]);
        std::optional<std::uint64_t> position;
        if (arguments.size() > 1 && isNumberValue(env, arguments[1])) {
            position = readUnsigned64Argument(env, arguments[1]);
        }

        {
            std::unique_lock<std::mutex> lock(session.mutex);
            requireOpenFile(session);
            if (position) {
                requestPlaybackFrameAt(session, lock,
                                       playbackSeekTargetUs(*position, session.startTimestampUs, session.endTimestampUs));
            }
            if (command == "play") {
                // Restarting from the end overrides a seek made just above.
                if (session.state == PlaybackState::Finished) {
                    requestPlaybackFrameAt(session, lock, session.startTimestampUs);
                }
                changePlaybackState(session, PlaybackState::Playing);
            } else if (command == "pause") {
                changePlaybackState(session, PlaybackState::Paused);
            } else if (command == "stop") {
                changePlaybackState(session, PlaybackState::Loaded);
                requestPlaybackFrameAt(session, lock, session.startTimestampUs);
            } else {
                throw ModuleError("unsupported playback state: " + command);
            }
        }
        // Notified after the playback mutex is released, so that the woken
        // worker does not block on it at once.
        session.wakeup.notify_all();
        return makeBoolean(env, true);
    });
}

napi_value stepPlaybackFrame(napi_env env, napi_callback_info info, PlaybackSession& session) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 1);
        requireArguments(arguments, 1, "stepPlaybackFrame requires a direction");
        // NaN fails the comparison and steps backwards.
        const bool forwards = readNumberArgument(env, arguments[0]) >= 0.0;

        std::unique_lock<std::mutex> lock(session.mutex);
        requireOpenFile(session);
        // A playing worker sees this at its next frame and waits.
        changePlaybackState(session, PlaybackState::Paused);
        const std::uint64_t start = session.startTimestampUs;
        const std::uint64_t end = session.endTimestampUs;
        const std::uint64_t advance = playbackAdvanceUs(session.speed);
        const std::uint64_t window = playbackWindowUs(session.accumulationUs, session.adaptiveWindowUs);
        const std::uint64_t position = clampToPlaybackFile(session.cursorUs, start, end);

        if (forwards) {
            // Refused once no more than one window is left.
            if (!(position < end && window < end - position)) return makeBoolean(env, false);
            const std::uint64_t frameEnd = advance < end - position ? position + advance : end;
            requestPlaybackFrame(session, lock, playbackWindowJob(session, position, window, frameEnd, frameEnd));
            return makeBoolean(env, true);
        }
        const std::uint64_t back = (position > start && position - start > advance) ? position - advance : start;
        requestPlaybackFrame(session, lock, playbackWindowJob(session, back, window, back, back));
        return makeBoolean(env, true);
    });
}

napi_value setPlaybackSpeed(napi_env env, napi_callback_info info, PlaybackSession& session) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 1);
        requireArguments(arguments, 1, "setPlaybackSpeed requires a speed");
        const double speed = clampPlaybackSpeed(readNumberArgument(env, arguments[0]));

        std::lock_guard<std::mutex> lock(session.mutex);
        // A worker frame being read keeps the speed it began with: the new
        // one applies from the next frame.
        session.speed = speed;
        return makeBoolean(env, true);
    });
}

napi_value setPlaybackAccumulation(napi_env env, napi_callback_info info, PlaybackSession& session) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 1);
        requireArguments(arguments, 1, "setPlaybackAccumulation requires a window in microseconds");
        const std::uint64_t window = clampPlaybackWindowUs(readUnsigned64Argument(env, arguments[0]));

        std::lock_guard<std::mutex> lock(session.mutex);
        // A worker frame being read is shown with the window it began with,
        // but does not adapt the new one.
        ++session.windowRequests;
        session.accumulationUs = window;
        // The adaptation starts again from the new window.
        session.adaptiveWindowUs = window;
        return makeBoolean(env, true);
    });
}

}  // namespace quorvel_native::js
