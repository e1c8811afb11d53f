// What the viewer polls while a file plays: the status, the newest frame and
// the timeline. Each is a consistent snapshot taken under the playback mutex,
// which is held while the status and the frame are built; the timeline,
// which never changes, is built after it is released.
#include "base/call_frame.h"
#include "frame/frame_object.h"
#include "playback/playback_arithmetic.h"
#include "playback/playback_bindings.h"
#include "playback/timeline_array.h"

namespace quorvel_native {

namespace {

// The status object; playback mutex held.
napi_value makePlaybackStatusObject(napi_env env, const PlaybackSession& session) {
    const std::uint64_t start = session.startTimestampUs;
    const std::uint64_t end = session.endTimestampUs;
    napi_value status = makeObject(env);
    // Depends on the stored path, not on the reader or on a frame having been published.
    setProperty(env, status, "loaded", makeBoolean(env, !session.eventFilePath.empty()));
    // The three flags compare one state value, so at most one of them is true; in any other state
    // all three are false.
    setProperty(env, status, "playing", makeBoolean(env, session.state == PlaybackState::Playing));
    setProperty(env, status, "paused", makeBoolean(env, session.state == PlaybackState::Paused));
    setProperty(env, status, "finished", makeBoolean(env, session.state == PlaybackState::Finished));
    setProperty(env, status, "currentTimestampUs", makeUnsignedNumber(env, session.currentTimestampUs));
    setProperty(env, status, "startTimestampUs", makeUnsignedNumber(env, start));
    setProperty(env, status, "endTimestampUs", makeUnsignedNumber(env, end));
    // An end before the start would wrap to a huge unsigned number, so it is reported as 0.
    setProperty(env, status, "durationUs", makeUnsignedNumber(env, end > start ? end - start : 0));
    setProperty(env, status, "progress", makeNumber(env, playbackProgress(session.currentTimestampUs, start, end)));
    setProperty(env, status, "speed", makeNumber(env, session.speed));
    setProperty(env, status, "accumulationUs", makeUnsignedNumber(env, session.accumulationUs));
    // A command's render sets this before it draws, with the window already cut to the file. It
    // can therefore be shorter than accumulationUs near the end, and can briefly describe a frame
    // not yet published.
    setProperty(env, status, "effectiveAccumulationUs", makeUnsignedNumber(env, session.effectiveAccumulationUs));
    // Both rates use the count saved at publication. windowEventCount would not do: the lease
    // holder changes it while drawing with the mutex released.
    setProperty(env, status, "eventsMeps",
                makeNumber(env, playbackEventsMeps(session.publishedEventCount, session.framePeriodUs)));
    setProperty(env, status, "bandwidthMbps",
                makeNumber(env, playbackBandwidthMbps(session.publishedEventCount, session.framePeriodUs)));
    // Until the size is known the two properties are left out, so a script finds them undefined
    // rather than 0.
    if (session.width != 0 && session.height != 0) {
        setProperty(env, status, "frameWidth", makeNumber(env, session.width));
        setProperty(env, status, "frameHeight", makeNumber(env, session.height));
    }
    return status;
}

}  // namespace

namespace js {

napi_value getPlaybackStatus(napi_env env, napi_callback_info, PlaybackSession& session) {
    return callBoundary(env, [&] {
        // Lives inside the lambda, so it is released on a return and on a throw alike. A lease
        // holder reads the file without this mutex, so polling does not wait for that read, but it
        // does wait for an open that holds the mutex.
        std::lock_guard<std::mutex> lock(session.mutex);
        return makePlaybackStatusObject(env, session);
    });
}

napi_value getLatestPlaybackFrame(napi_env env, napi_callback_info info, PlaybackSession& session) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 1);
        // Only a number counts; anything else asks for the latest frame.
        const std::uint64_t last = !arguments.empty() && isNumberValue(env, arguments[0])
                                       ? readUnsigned64Argument(env, arguments[0])
                                       : 0;

        // Reading the argument needs nothing from the session, so it is done before the mutex is
        // taken.
        std::lock_guard<std::mutex> lock(session.mutex);
        // With last at 7, sequence 7 gives null and sequence 9 gives frame 9; frame 8 is skipped,
        // not queued. A last above the current sequence also gives null.
        if (session.published.empty() || session.sequence == 0 || session.sequence <= last) {
            return makeNull(env);
        }
        // Uses `published`, never `accumulation`, which may be half drawn at this moment. Pixels,
        // sequence and timestamp are updated together under the mutex, so they belong to the same
        // frame.
        return makeFrameObject(env, session.width, session.height, session.sequence,
                               session.currentTimestampUs, session.published);
    });
}

napi_value getPlaybackTimeline(napi_env env, napi_callback_info, PlaybackSession& session) {
    return callBoundary(env, [&] {
        // The timeline never changes: taken by handle, and the array built
        // without the mutex, so that nobody waits for a long one.
        SharedTimeline timeline;
        {
            std::lock_guard<std::mutex> lock(session.mutex);
            timeline = session.timeline;
        }
        return makeTimelineArray(env, timeline ? *timeline : std::vector<TimelineEntry>{});
    });
}

}  // namespace js
}  // namespace quorvel_native
