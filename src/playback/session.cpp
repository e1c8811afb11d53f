/*
 * Closes the playback file, works out which span a frame covers and publishes the drawn result.
 * playbackFrameAtJob chooses a window and its end, playbackWindowJob fits both to the file, and
 * publishPlaybackFrame later makes the frame visible to the polls.
 */
#include "playback/session.h"

#include <algorithm>

namespace quorvel_native {

void resetPlaybackSession(PlaybackSession& session, const PlaybackWorker::Lock& workerLock) {
    static_cast<void>(workerLock);  // the proof that no worker reads
    std::unique_ptr<quorvel::EvFileReader> closing;
    SharedTimeline timeline;
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        session.reader.setServing(false);
        session.reader.dropRequests();
        closing = session.reader.close();
        // Moved out before the reset, which would otherwise drop this handle under the mutex. A
        // query holding its own handle keeps the entries alive.
        timeline = std::move(session.timeline);
        session.reset();
    }
    // Closing a file and freeing a long timeline may take a while: nobody
    // waits for them.
    closing.reset();
    timeline.reset();
}

void publishPlaybackFrame(PlaybackSession& session, std::uint64_t timestampUs) {
    session.publishedEventCount = session.reader.takeDrawnFrame(session.published);
    // Pollers compare this number with the last they saw, so it must rise with each frame.
    ++session.sequence;
    session.currentTimestampUs = timestampUs;
}

PlaybackFrameJob playbackWindowJob(const PlaybackFileState& session, std::uint64_t fromUs, std::uint64_t lengthUs,
                                   std::uint64_t frameTimestampUs, std::uint64_t cursorAfterUs) {
    const std::uint64_t start = session.startTimestampUs;
    const std::uint64_t end = session.endTimestampUs;
    PlaybackFrameJob job;
    job.fromUs = clampToPlaybackFile(fromUs, start, end);
    // The test keeps the unsigned subtraction from wrapping: with 20000 left, a 33333 request is
    // cut to 20000; at the end it becomes 0.
    const std::uint64_t left = job.fromUs < end ? end - job.fromUs : 0;
    job.lengthUs = std::min(lengthUs, left);
    job.frameTimestampUs = clampToPlaybackFile(frameTimestampUs, start, end);
    job.cursorAfterUs = clampToPlaybackFile(cursorAfterUs, start, end);
    return job;
}

PlaybackFrameJob playbackFrameAtJob(const PlaybackFileState& session, std::uint64_t timestampUs) {
    const std::uint64_t end = session.endTimestampUs;
    const std::uint64_t from = clampToPlaybackFile(timestampUs, session.startTimestampUs, end);
    const std::uint64_t window = playbackWindowUs(session.accumulationUs, session.adaptiveWindowUs);
    // Comparing with the remainder avoids overflow in from + window.
    const std::uint64_t frameEnd = (from < end && window < end - from) ? from + window : end;
    return playbackWindowJob(session, from, window, frameEnd, frameEnd);
}

}  // namespace quorvel_native
