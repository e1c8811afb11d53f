#include "playback/session.h"

#include "addon/module_state.h"

namespace quorvel_native {

void resetPlaybackSession(std::unique_lock<std::mutex>& lock) {
    PlaybackSession& session = moduleState().playback;
    // Whatever is being drawn is for the file that closes now: its reader
    // gives up at its next piece, and nothing asked for is drawn any more.
    ++session.changeCount;
    ++session.renderCount;
    session.pendingRender.reset();
    session.wakeup.wait(lock, [&session] { return !session.readerBusy; });
    // Destroying the reader closes the file.
    std::unique_ptr<quorvel::EvFileReader> closing = std::move(session.reader);
    closing.reset();

    session.state = PlaybackState::Idle;
    session.eventFilePath.clear();
    session.rgbFilePath.clear();
    session.speed = 1.0;
    session.width = 0;
    session.height = 0;
    session.startTimestampUs = 0;
    session.endTimestampUs = 0;
    session.cursorUs = 0;
    session.currentTimestampUs = 0;
    session.eventCount = 0;
    session.accumulationUs = kPlaybackFramePeriodUs;
    session.adaptiveWindowUs = kPlaybackFramePeriodUs;
    session.effectiveAccumulationUs = kPlaybackFramePeriodUs;
    session.framePeriodUs = kPlaybackFramePeriodUs;
    // clear() keeps the storage, so reopening does not reallocate needlessly.
    session.accumulation.clear();
    session.published.clear();
    session.windowEventCount = 0;
    session.sequence = 0;
    session.publishedTimestampUs = 0;
    session.publishedEventCount = 0;
    session.timeline.clear();
}

}  // namespace quorvel_native
