/*
 * Turns a requested window into a job, draws it piece by piece and publishes the finished picture.
 * Commands build the job under the mutex and pass it to requestPlaybackFrame, which draws through
 * the reader lease; the open uses showPlaybackFrameNow instead. Both paths draw with
 * drawPlaybackSpan and finish in completePlaybackFrameJob, so the cursor moves only after
 * publishing, unless the job was left to another lease holder.
 */
#include "playback/render.h"

#include <algorithm>

#include "frame/polarity_frame.h"
#include "playback/playback_arithmetic.h"
#include "playback/reader_lease.h"

namespace quorvel_native {

void drawPlaybackBatch(PlaybackSession& session,
                       const std::shared_ptr<const quorvel::EvFileReader::EventList>& events) {
    if (!events || events->empty() || session.accumulation.empty()) return;
    session.windowEventCount += events->size();
    drawPlaybackEvents(session.accumulation.data(), session.width, session.height, events->data(),
                       events->data() + events->size());
}

bool drawPlaybackSpan(PlaybackSession& session, quorvel::EvFileReader& reader, std::uint64_t fromUs,
                      std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned) {
    // An abandoned or failed draw leaves its pixels and count behind, so each span starts by
    // clearing both.
    std::fill(session.accumulation.begin(), session.accumulation.end(), std::uint8_t{0});
    session.windowEventCount = 0;
    while (lengthUs != 0) {
        // Asked before the first piece too, but not after the last; the lease's show() therefore
        // asks once more before it publishes.
        if (abandoned()) return false;
        // A span of 100000 is read as three pieces of 33333 and one of 1.
        const std::uint64_t piece = std::min(lengthUs, kPlaybackFramePeriodUs);
        drawPlaybackBatch(session, reader.readRange(fromUs, piece));
        fromUs += piece;
        lengthUs -= piece;
    }
    return true;
}

void publishPlaybackFrame(PlaybackSession& session, std::uint64_t timestampUs) {
    if (session.accumulation.empty()) return;
    // assign() reuses the storage of `published` from frame to frame.
    session.published.assign(session.accumulation.begin(), session.accumulation.end());
    // getLatestPlaybackFrame recognises a new frame by this number, so a blank picture counts as
    // one too.
    ++session.sequence;
    session.publishedEventCount = session.windowEventCount;
    session.currentTimestampUs = timestampUs;
    std::fill(session.accumulation.begin(), session.accumulation.end(), std::uint8_t{0});
    session.windowEventCount = 0;
}

PlaybackFrameJob playbackWindowJob(const PlaybackSession& session, std::uint64_t fromUs, std::uint64_t lengthUs,
                                   std::uint64_t frameTimestampUs, std::uint64_t cursorAfterUs) {
    const std::uint64_t start = session.startTimestampUs;
    const std::uint64_t end = session.endTimestampUs;
    PlaybackFrameJob job;
    job.fromUs = clampToPlaybackFile(fromUs, start, end);
    // Stays 0 when the start lies at or past the end, where the subtraction would wrap.
    const std::uint64_t left = job.fromUs < end ? end - job.fromUs : 0;
    // With the end at 1000000, a window of 33333 from 990000 is cut to 10000. Length 0 reads
    // nothing, yet a blank frame is still published.
    job.lengthUs = std::min(lengthUs, left);
    job.frameTimestampUs = clampToPlaybackFile(frameTimestampUs, start, end);
    job.cursorAfterUs = clampToPlaybackFile(cursorAfterUs, start, end);
    return job;
}

PlaybackFrameJob playbackFrameAtJob(const PlaybackSession& session, std::uint64_t timestampUs) {
    const std::uint64_t end = session.endTimestampUs;
    const std::uint64_t from = clampToPlaybackFile(timestampUs, session.startTimestampUs, end);
    const std::uint64_t window = playbackWindowUs(session.accumulationUs, session.adaptiveWindowUs);
    // Compares the window with what is left, so the sum cannot overflow. With the end at 1000000
    // and from at 990000, a window of 5000 ends at 995000 and one of 20000 at 1000000.
    const std::uint64_t frameEnd = (from < end && window < end - from) ? from + window : end;
    return playbackWindowJob(session, from, window, frameEnd, frameEnd);
}

void showPlaybackFrameNow(PlaybackSession& session, const PlaybackFrameJob& job) {
    if (!session.reader) return;
    session.effectiveAccumulationUs = job.lengthUs;
    // Never abandoned, so the result needs no check; a reader failure throws past the next line,
    // leaving the cursor and the published frame unchanged.
    drawPlaybackSpan(session, *session.reader, job.fromUs, job.lengthUs, [] { return false; });
    completePlaybackFrameJob(session, job);
}

void renderPlaybackWindow(PlaybackSession& session, std::unique_lock<std::mutex>& lock, std::uint64_t fromUs,
                          std::uint64_t lengthUs, std::uint64_t frameTimestampUs, std::uint64_t cursorAfterUs) {
    if (!session.reader) return;
    // The job is built before the mutex can be released in this call, so callers must reread
    // session values afterwards.
    requestPlaybackFrame(session, lock, playbackWindowJob(session, fromUs, lengthUs, frameTimestampUs, cursorAfterUs));
}

void renderPlaybackFrameAt(PlaybackSession& session, std::unique_lock<std::mutex>& lock, std::uint64_t timestampUs) {
    if (!session.reader) return;
    requestPlaybackFrame(session, lock, playbackFrameAtJob(session, timestampUs));
}

}  // namespace quorvel_native
