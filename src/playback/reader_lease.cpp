#include "playback/reader_lease.h"

#include <chrono>

namespace quorvel_native {

namespace {

// How long a command that renders waits for another thread's read. A read
// from a local disk ends well within it, so the command's frame is out
// before it returns, as the viewer expects; a slow one (a cold disk, a
// network share) is left to finish, and the frame follows it.
constexpr std::chrono::milliseconds kCommandReaderWait{50};

// Releases a held lock for its own lifetime and takes it back, also when
// the work in between throws.
class ScopedUnlock {
public:
    explicit ScopedUnlock(std::unique_lock<std::mutex>& lock) : lock_(lock) { lock_.unlock(); }
    ~ScopedUnlock() { lock_.lock(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;

private:
    std::unique_lock<std::mutex>& lock_;
};

}  // namespace

PlaybackReaderLease::PlaybackReaderLease(PlaybackSession& session, std::unique_lock<std::mutex>& lock,
                                         const std::atomic<bool>* stop)
    : session_(session), lock_(lock), stop_(stop) {
    session_.readerBusy = true;
}

PlaybackReaderLease::~PlaybackReaderLease() {
    while (session_.pendingRender && !stopped()) {
        const PlaybackFrameJob job = *session_.pendingRender;
        session_.pendingRender.reset();
        try {
            show(job);
        } catch (...) {
            // Its requester has returned; the frame is not shown.
        }
    }
    session_.readerBusy = false;
    session_.wakeup.notify_all();
}

bool PlaybackReaderLease::draw(std::uint64_t fromUs, std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned) {
    // Taken under the mutex; the reader stays while the lease is out, since
    // a reset waits for the lease.
    quorvel::EvFileReader& reader = *session_.reader;
    const ScopedUnlock unlocked(lock_);
    return drawPlaybackSpan(session_, reader, fromUs, lengthUs, [&] { return stopped() || abandoned(); });
}

void PlaybackReaderLease::show(const PlaybackFrameJob& job) {
    const auto superseded = [this, ticket = job.ticket] { return session_.renderCount.load() != ticket; };
    if (superseded() || stopped()) return;
    session_.effectiveAccumulationUs = job.lengthUs;
    if (!draw(job.fromUs, job.lengthUs, superseded) || superseded()) return;
    completePlaybackFrameJob(session_, job);
}

void completePlaybackFrameJob(PlaybackSession& session, const PlaybackFrameJob& job) {
    publishPlaybackFrame(session, job.frameTimestampUs);
    session.cursorUs = job.cursorAfterUs;
    session.framePeriodUs = kPlaybackFramePeriodUs;
}

void requestPlaybackFrame(PlaybackSession& session, std::unique_lock<std::mutex>& lock, PlaybackFrameJob job) {
    job.ticket = ++session.renderCount;
    ++session.changeCount;
    if (session.readerBusy) {
        ++session.readerWaiters;
        session.wakeup.wait_for(lock, kCommandReaderWait, [&session] { return !session.readerBusy; });
        --session.readerWaiters;
        if (session.renderCount.load() != job.ticket) return;  // a later request or a new file came first
        if (session.readerBusy) {
            // The holder shows it after its read; the next command, and the
            // worker's next frame, go on from where this one leaves the
            // cursor.
            session.pendingRender = job;
            session.cursorUs = job.cursorAfterUs;
            session.wakeup.notify_all();
            return;
        }
    }
    PlaybackReaderLease lease(session, lock);
    lease.show(job);
}

}  // namespace quorvel_native
