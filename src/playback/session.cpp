#include "playback/session.h"

namespace quorvel_native {

void PlaybackSession::reset() { static_cast<PlaybackFileState&>(*this) = PlaybackFileState{}; }

void resetPlaybackSession(PlaybackSession& session, std::unique_lock<std::mutex>& lock) {
    // Whatever is being drawn is for the file that closes now: its reader
    // gives up at its next piece, and nothing asked for is drawn any more.
    ++session.changeCount;
    ++session.renderCount;
    session.pendingRender.reset();
    session.wakeup.wait(lock, [&session] { return !session.readerBusy; });
    // Destroying the reader closes the file.
    std::unique_ptr<quorvel::EvFileReader> closing = std::move(session.reader);
    closing.reset();
    session.reset();
}

}  // namespace quorvel_native
