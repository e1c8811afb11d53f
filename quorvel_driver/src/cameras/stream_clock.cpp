/*
 * Supplies the steady clock and a process-wide, mutex-guarded choice of clock that can replace it
 * for later lookups.
 */
#include "quorvel/stream_clock.h"


namespace quorvel {
namespace {

class SteadyStreamClock final : public StreamClock {
public:
    Duration now() const override {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Duration deadline,
                   const std::function<bool()>& stopped) override {
        const std::chrono::steady_clock::time_point at{std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)};
        // The wait returns the last value of stopped(), so a stop seen at the deadline still
        // counts as a stop and gives false.
        return !wake.wait_until(lock, at, stopped);
    }
};

struct ClockChoice {
    std::mutex mutex;
    std::shared_ptr<StreamClock> clock;  // empty: the steady clock
};

ClockChoice& clockChoice() {
    static ClockChoice choice;
    return choice;
}

}  // namespace

StreamClock::~StreamClock() = default;

std::shared_ptr<StreamClock> steadyStreamClock() {
    static const std::shared_ptr<StreamClock> clock = std::make_shared<SteadyStreamClock>();
    return clock;
}

void setVirtualCameraClock(std::shared_ptr<StreamClock> clock) {
    ClockChoice& choice = clockChoice();
    std::lock_guard<std::mutex> lock(choice.mutex);
    // Passing null clears the choice, so later lookups get the steady clock again.
    choice.clock = std::move(clock);
}

std::shared_ptr<StreamClock> virtualCameraClock() {
    ClockChoice& choice = clockChoice();
    {
        std::lock_guard<std::mutex> lock(choice.mutex);
        // The caller gets its own reference, so a later replacement cannot destroy a clock still
        // in use.
        if (choice.clock) return choice.clock;
    }
    return steadyStreamClock();
}

}  // namespace quorvel
