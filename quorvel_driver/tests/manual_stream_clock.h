// A stream clock that stands still until the test moves it: a camera given
// one produces a batch only once the test has advanced past its end, so a
// test reaches any stream time without sleeping and sees the same batches,
// rates and reports on any machine.
//
//   auto clock = std::make_shared<ManualStreamClock>();
//   auto camera = openSimulatedCamera(config, nullptr, clock);
//   camera->startStreaming();
//   clock->runFor(1s);  // the stream has delivered its first second
//
// Threads: any. A waiting stream is woken by advance(); a wake-up lost to
// the moment between its check and its wait costs at most kRecheck.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>

#include "quorvel/stream_clock.h"

namespace quorvel::testing {

class ManualStreamClock final : public StreamClock {
public:
    static constexpr std::chrono::milliseconds kRecheck{1};
    // Real time a stream may take to catch up with one advance: generous,
    // it only keeps a broken stream from hanging a test.
    static constexpr std::chrono::seconds kPatience{30};

    Duration now() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Duration deadline,
                   const std::function<bool()>& stopped) override {
        for (;;) {
            if (stopped()) return false;
            std::list<Waiter>::iterator entry;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (now_ >= deadline || released_) return true;
                entry = waiters_.insert(waiters_.end(), Waiter{deadline, &wake});
            }
            changed_.notify_all();
            wake.wait_for(lock, kRecheck);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                waiters_.erase(entry);
            }
            changed_.notify_all();
        }
    }

    // Blocks the calling thread until the clock has moved on by `span` (what
    // a disk that takes clock time does).
    void sleepFor(Duration span) {
        std::mutex mutex;
        std::condition_variable wake;
        std::unique_lock<std::mutex> lock(mutex);
        waitUntil(lock, wake, now() + span, [] { return false; });
    }

    // Ends every wait, now and from now on, as if each one's time had come:
    // lets a test stop what still waits on the clock.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        for (const Waiter& waiter : waiters_) waiter.wake->notify_all();
    }

    // Moves time on by `step` and wakes whoever waits for a time it reached.
    void advance(Duration step) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += step;
        for (const Waiter& waiter : waiters_) {
            if (waiter.deadline <= now_) waiter.wake->notify_all();
        }
    }

    // True once `count` threads wait for a time after now(): the streams
    // have caught up with the clock. False after kPatience of real time.
    bool awaitWaiting(std::size_t count = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] {
            return static_cast<std::size_t>(std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter& w) {
                       return w.deadline > now_;
                   })) >= count;
        });
    }

    // Advances by `span` in steps of `step`, letting `streams` streams
    // catch up after each, as if that much time passed with every stream
    // keeping pace. False when a stream did not catch up.
    bool runFor(Duration span, Duration step = std::chrono::milliseconds(2), std::size_t streams = 1) {
        if (!awaitWaiting(streams)) return false;
        for (Duration done{0}; done < span; done += step) {
            advance(std::min(step, span - done));
            if (!awaitWaiting(streams)) return false;
        }
        return true;
    }

    // Advances in steps of `step` as runFor() does until `reached()`; false
    // when a stream did not catch up, or `limit` passed on the clock first.
    bool runUntil(const std::function<bool()>& reached, Duration step = std::chrono::milliseconds(2),
                  std::size_t streams = 1, Duration limit = std::chrono::hours(1)) {
        if (!awaitWaiting(streams)) return false;
        for (Duration done{0}; !reached(); done += step) {
            if (done >= limit) return false;
            advance(step);
            if (!awaitWaiting(streams)) return false;
        }
        return true;
    }

private:
    struct Waiter {
        Duration deadline;
        std::condition_variable* wake;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Duration now_{0};
    bool released_ = false;
    std::list<Waiter> waiters_;
};

}  // namespace quorvel::testing
