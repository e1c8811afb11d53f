#include "playback/playback_reader.h"

#include <algorithm>
#include <utility>

#include "frame/polarity_frame.h"
#include "playback/playback_arithmetic.h"

namespace quorvel_native {

namespace {

using Clock = std::chrono::steady_clock;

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

void PlaybackReader::load(std::unique_ptr<quorvel::EvFileReader> file, std::uint16_t width, std::uint16_t height) {
    reading_.reset();
    // Our driver's readers hand a span over in pieces; any other reader is
    // read through readRange alone.
    reading_.spans = dynamic_cast<quorvel::EvFileSpanAccess*>(file.get());
    reading_.file = std::move(file);
    reading_.width = width;
    reading_.height = height;
}

std::unique_ptr<quorvel::EvFileReader> PlaybackReader::close() {
    std::unique_ptr<quorvel::EvFileReader> file = std::move(reading_.file);
    reading_.reset();
    return file;
}

void PlaybackReader::drawEvents(const quorvel::EventRecord* events, std::size_t count) {
    // Every event counts, drawn or not.
    reading_.frameEvents += count;
    drawPlaybackEvents(reading_.frame.data(), reading_.width, reading_.height, events, events + count);
}

bool PlaybackReader::draw(std::uint64_t fromUs, std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned) {
    if (!reading_.file) return true;
    // assign() keeps the storage: the frame is sized once per file.
    reading_.frame.assign(static_cast<std::size_t>(reading_.width) * reading_.height, std::uint8_t{0});
    reading_.frameEvents = 0;
    if (lengthUs == 0) return true;
    return reading_.spans != nullptr ? drawPieces(fromUs, lengthUs, abandoned)
                                     : drawTimePieces(fromUs, lengthUs, abandoned);
}

bool PlaybackReader::drawPieces(std::uint64_t fromUs, std::uint64_t lengthUs, const PlaybackDrawAbandoned& abandoned) {
    if (abandoned()) return false;
    // One read of the whole span, whatever its length: the reader holds a
    // piece's records at a time, however many events a microsecond holds.
    return reading_.spans->readRangeInPieces(fromUs, lengthUs, kDrawPieceEvents,
                                              [this, &abandoned](const quorvel::EventRecord* events, std::size_t count) {
                                                  drawEvents(events, count);
                                                  return !abandoned();
                                              });
}

bool PlaybackReader::drawTimePieces(std::uint64_t fromUs, std::uint64_t lengthUs,
                                    const PlaybackDrawAbandoned& abandoned) {
    // A long span (a 5 s window, or the last frame at speed 100, which takes
    // all that is left) is read a frame period at a time, each piece released
    // before the next is read: the same frame, with memory bounded by what
    // one period of the file holds.
    while (lengthUs != 0) {
        if (abandoned()) return false;
        const std::uint64_t piece = std::min(lengthUs, kPlaybackFramePeriodUs);
        const auto events = reading_.file->readRange(fromUs, piece);
        if (events && !events->empty()) drawEvents(events->data(), events->size());
        fromUs += piece;
        lengthUs -= piece;
    }
    return true;
}

std::uint64_t PlaybackReader::takeDrawnFrame(std::vector<std::uint8_t>& published) {
    published.swap(reading_.frame);
    return std::exchange(reading_.frameEvents, 0);
}

PlaybackRequestOutcome PlaybackReader::request(std::unique_lock<std::mutex>& lock, const PlaybackFrameJob& job,
                                               const std::function<void()>& wakeReadingThread) {
    if (!requests_.serving) return PlaybackRequestOutcome::Superseded;
    const std::uint64_t ticket = ++requests_.latestTicket;
    ++requests_.changes;
    requests_.pending = PlaybackFrameRequest{job, ticket};
    // A read under way (a worker frame, an earlier request) is waited for
    // from now on; an idle thread's read of this frame from when it begins.
    const Clock::time_point handed = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (requests_.reading) deadline = handed + kRequestWait;
    wakeReadingThread();
    for (;;) {
        if (requests_.failedTicket == ticket) {
            requests_.failedTicket = 0;
            std::rethrow_exception(std::exchange(requests_.failure, nullptr));
        }
        if (requests_.shownTicket == ticket) return PlaybackRequestOutcome::Shown;
        if (requests_.latestTicket.load() != ticket || !requests_.serving) return PlaybackRequestOutcome::Superseded;
        if (!deadline && requests_.reading && requests_.readingTicket == ticket) {
            deadline = requests_.readingSince + kRequestWait;
        }
        const Clock::time_point until = deadline.value_or(handed + kPickUpPatience);
        if (Clock::now() >= until) return PlaybackRequestOutcome::Following;
        served_.wait_until(lock, until);
    }
}

void PlaybackReader::setServing(bool serving) {
    requests_.serving = serving;
    if (!serving) {
        requests_.pending.reset();
        served_.notify_all();
    }
}

std::optional<PlaybackFrameRequest> PlaybackReader::takeRequest() {
    std::optional<PlaybackFrameRequest> taken = std::exchange(requests_.pending, std::nullopt);
    // A failure nobody came for is not kept for ever.
    if (taken && requests_.failedTicket != 0) {
        requests_.failedTicket = 0;
        requests_.failure = nullptr;
    }
    return taken;
}

bool PlaybackReader::drawRequest(std::unique_lock<std::mutex>& lock, const PlaybackFrameRequest& request,
                                 const std::atomic<bool>& stop) {
    const std::uint64_t ticket = request.ticket;
    const auto superseded = [this, ticket, &stop] { return stop.load() || requests_.latestTicket.load() != ticket; };
    if (superseded()) return false;
    requests_.reading = true;
    requests_.readingTicket = ticket;
    requests_.readingSince = Clock::now();
    // The requester's wait is counted from here.
    served_.notify_all();
    bool drawn = false;
    std::exception_ptr failure;
    {
        const ScopedUnlock unlocked(lock);
        try {
            drawn = draw(request.job.fromUs, request.job.lengthUs, superseded);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    requests_.reading = false;
    requests_.readingTicket = 0;
    if (failure) {
        if (!superseded()) {
            requests_.failedTicket = ticket;
            requests_.failure = failure;
        }
        served_.notify_all();
        return false;
    }
    return drawn && !superseded();
}

void PlaybackReader::shown(const PlaybackFrameRequest& request) {
    requests_.shownTicket = request.ticket;
    served_.notify_all();
}

bool PlaybackReader::drawUnlocked(std::unique_lock<std::mutex>& lock, std::uint64_t fromUs, std::uint64_t lengthUs,
                                  const PlaybackDrawAbandoned& abandoned) {
    // Cleared once the mutex is held again (members are destroyed in
    // reverse order), also when the read throws.
    struct ReadingMark {
        explicit ReadingMark(Requests& r) : requests(r) {
            requests.reading = true;
            requests.readingTicket = 0;
            requests.readingSince = Clock::now();
        }
        ~ReadingMark() { requests.reading = false; }
        Requests& requests;
    } mark(requests_);
    const ScopedUnlock unlocked(lock);
    return draw(fromUs, lengthUs, abandoned);
}

void PlaybackReader::dropRequests() {
    ++requests_.latestTicket;
    ++requests_.changes;
    requests_.pending.reset();
    requests_.shownTicket = 0;
    requests_.failedTicket = 0;
    requests_.failure = nullptr;
    served_.notify_all();
}

}  // namespace quorvel_native
