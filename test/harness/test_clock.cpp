#include "test_clock.h"

#include <algorithm>

namespace harness {
namespace {

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// What a driver stream waits on: the test clock, which it rechecks every
// kRecheck because a notice from advance() may come between its check and
// its wait.
class TestClock::StreamView final : public quorvel::StreamClock {
public:
    static constexpr std::chrono::milliseconds kRecheck{1};

    explicit StreamView(TestClock& clock) : clock_(clock) {}
    Duration now() const override { return Duration(clock_.nowNs()); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Duration deadline,
                   const std::function<bool()>& stopped) override {
        return clock_.waitForStream(lock, wake, deadline.count(), stopped);
    }

private:
    TestClock& clock_;
};

TestClock& TestClock::instance() {
    static TestClock clock;
    return clock;
}

std::int64_t TestClock::nowLocked() const { return held_ ? heldAt_ : steadyNs() + offsetNs_; }

std::int64_t TestClock::nowNs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowLocked();
}

void TestClock::hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    heldAt_ = nowLocked();
    held_ = true;
    driver_ = std::this_thread::get_id();
}

void TestClock::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!held_) return;
        offsetNs_ = heldAt_ - steadyNs();
        held_ = false;
        driver_ = std::thread::id();
    }
    changed_.notify_all();
}

void TestClock::advance(std::int64_t ns) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (held_) heldAt_ += std::max<std::int64_t>(ns, 0);
        wakeStreamsLocked();
    }
    changed_.notify_all();
}

std::size_t TestClock::advanceThroughDelays() {
    std::size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting = delayEnds_.size();
        if (held_ && waiting != 0) heldAt_ = std::max(heldAt_, *std::max_element(delayEnds_.begin(), delayEnds_.end()));
        wakeStreamsLocked();
    }
    changed_.notify_all();
    return waiting;
}

void TestClock::delay(std::int64_t ns) {
    if (ns <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!held_) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
        return;
    }
    if (std::this_thread::get_id() == driver_) {
        heldAt_ += ns;
        wakeStreamsLocked();
        lock.unlock();
        changed_.notify_all();
        return;
    }
    const std::int64_t end = heldAt_ + ns;
    const auto entry = delayEnds_.insert(delayEnds_.end(), end);
    changed_.wait_for(lock, kPatience, [&] { return !held_ || heldAt_ >= end; });
    delayEnds_.erase(entry);
}

bool TestClock::waitForStream(std::unique_lock<std::mutex>& streamLock, std::condition_variable& wake,
                              std::int64_t endNs, const std::function<bool()>& stopped) {
    for (;;) {
        if (stopped()) return false;
        std::list<StreamWait>::iterator entry;
        std::chrono::nanoseconds wait = StreamView::kRecheck;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::int64_t now = nowLocked();
            if (now >= endNs) return true;
            if (!held_) wait = std::min(wait, std::chrono::nanoseconds(endNs - now));
            entry = streamWaits_.insert(streamWaits_.end(), StreamWait{endNs, &wake});
        }
        changed_.notify_all();
        wake.wait_for(streamLock, wait);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            streamWaits_.erase(entry);
        }
        changed_.notify_all();
    }
}

void TestClock::wakeStreamsLocked() {
    const std::int64_t now = nowLocked();
    for (const StreamWait& w : streamWaits_) {
        if (w.endNs <= now) w.wake->notify_all();
    }
}

bool TestClock::streamsCaughtUpLocked() const {
    const std::int64_t now = nowLocked();
    return !streamWaits_.empty() &&
           std::all_of(streamWaits_.begin(), streamWaits_.end(), [&](const StreamWait& w) { return w.endNs > now; });
}

bool TestClock::run(std::int64_t ns, std::int64_t stepNs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!held_) return false;
    const auto caughtUp = [&] { return changed_.wait_for(lock, kPatience, [&] { return streamsCaughtUpLocked(); }); };
    if (!caughtUp()) return false;
    for (std::int64_t done = 0; done < ns; done += stepNs) {
        heldAt_ += std::min(stepNs, ns - done);
        wakeStreamsLocked();
        changed_.notify_all();
        if (!caughtUp()) return false;
    }
    return true;
}

std::shared_ptr<quorvel::StreamClock> TestClock::streamClock() {
    static const std::shared_ptr<quorvel::StreamClock> view = std::make_shared<StreamView>(*this);
    return view;
}


}  // namespace harness
