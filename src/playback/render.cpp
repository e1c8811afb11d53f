#include "playback/render.h"

#include <algorithm>

#include "addon/module_state.h"
#include "frame/polarity_frame.h"
#include "playback/playback_arithmetic.h"

namespace quorvel_native {

void drawPlaybackBatch(PlaybackSession& session,
                       const std::shared_ptr<const quorvel::EvFileReader::EventList>& events) {
    if (!events || events->empty() || session.accumulation.empty()) return;
    session.windowEventCount += events->size();
    drawPlaybackEvents(session.accumulation.data(), session.width, session.height, events->data(),
                       events->data() + events->size());
}

void drawPlaybackSpan(PlaybackSession& session, std::uint64_t fromUs, std::uint64_t lengthUs) {
    while (lengthUs != 0) {
        const std::uint64_t piece = std::min(lengthUs, kPlaybackFramePeriodUs);
        drawPlaybackBatch(session, session.reader->readRange(fromUs, piece));
        fromUs += piece;
        lengthUs -= piece;
    }
}

void publishPlaybackFrame(std::uint64_t timestampUs) {
    PlaybackSession& session = moduleState().playback;
    if (session.accumulation.empty()) return;
    // assign() reuses the storage of `published` from frame to frame.
    session.published.assign(session.accumulation.begin(), session.accumulation.end());
    ++session.sequence;
    session.publishedEventCount = session.windowEventCount;
    session.publishedTimestampUs = timestampUs;
    session.currentTimestampUs = timestampUs;
    std::fill(session.accumulation.begin(), session.accumulation.end(), std::uint8_t{0});
    session.windowEventCount = 0;
}

void renderPlaybackWindow(std::uint64_t fromUs, std::uint64_t lengthUs, std::uint64_t frameTimestampUs,
                          std::uint64_t cursorAfterUs) {
    PlaybackSession& session = moduleState().playback;
    if (!session.reader) return;
    const std::uint64_t start = session.startTimestampUs;
    const std::uint64_t end = session.endTimestampUs;
    fromUs = clampToPlaybackFile(fromUs, start, end);
    std::fill(session.accumulation.begin(), session.accumulation.end(), std::uint8_t{0});
    session.windowEventCount = 0;

    const std::uint64_t left = fromUs < end ? end - fromUs : 0;
    const std::uint64_t length = std::min(lengthUs, left);
    session.effectiveAccumulationUs = length;
    drawPlaybackSpan(session, fromUs, length);
    publishPlaybackFrame(clampToPlaybackFile(frameTimestampUs, start, end));
    session.cursorUs = clampToPlaybackFile(cursorAfterUs, start, end);
    session.framePeriodUs = kPlaybackFramePeriodUs;
}

void renderPlaybackFrameAt(std::uint64_t timestampUs) {
    PlaybackSession& session = moduleState().playback;
    const std::uint64_t end = session.endTimestampUs;
    const std::uint64_t from = clampToPlaybackFile(timestampUs, session.startTimestampUs, end);
    const std::uint64_t window = playbackWindowUs(session.accumulationUs, session.adaptiveWindowUs);
    const std::uint64_t frameEnd = (from < end && window < end - from) ? from + window : end;
    renderPlaybackWindow(from, window, frameEnd, frameEnd);
}

}  // namespace quorvel_native
