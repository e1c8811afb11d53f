/*
 * Keeps one time reading that either follows the steady clock or stands still, and lets threads
 * wait on it. Delays list their ends in delayEnds_ and wait on changed_; driver streams list
 * theirs in streamWaits_ and wait on their own condition variable. Moving the held time wakes the
 * streams that are due, then notifies changed_, and run() reads the stream list to tell when they
 * have caught up. A stream takes mutex_ while holding its own lock, so nothing here takes a
 * stream's lock under mutex_.
 */
#include "test_clock.h"

#include <algorithm>
#include <atomic>

namespace harness {
namespace {

// The clock's reading, apart from the TestClock object: the addon's driver
// threads read it for the live frame rate until the process is gone, when
// the object may have been destroyed already. Trivially destructible, so it
// never is; changed only under the clock's mutex.
struct Reading {
    std::atomic<bool> held{false};
    std::atomic<std::int64_t> heldAtNs{0};    // the time while held
    std::atomic<std::int64_t> offsetNs{0};  // added to the steady clock while running
};
constinit Reading reading;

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

std::int64_t TestClock::nowLocked() const { return readingNs(); }

std::int64_t TestClock::nowNs() const { return readingNs(); }

std::int64_t TestClock::readingNs() {
    // Read without mutex_, so hold() and release() store the new time before they flip held; a
    // reader then finds a usable value on either branch.
    return reading.held ? reading.heldAtNs.load() : steadyNs() + reading.offsetNs.load();
}

void TestClock::hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    reading.heldAtNs = nowLocked();
    reading.held = true;
    driver_ = std::this_thread::get_id();
}

void TestClock::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reading.held) return;
        // Lets the reading go on without a jump: held at 5000 with the steady clock at 8000, the
        // offset is -3000, and at steady 8100 the clock reads 5100.
        reading.offsetNs = reading.heldAtNs - steadyNs();
        reading.held = false;
        driver_ = std::thread::id();
    }
    changed_.notify_all();
}

void TestClock::advance(std::int64_t ns) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A negative ns counts as 0, so the held time cannot go back; a running clock is not
        // moved.
        if (reading.held) reading.heldAtNs += std::max<std::int64_t>(ns, 0);
        wakeStreamsLocked();
    }
    changed_.notify_all();
}

std::size_t TestClock::advanceThroughDelays() {
    std::size_t waiting = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Includes delays already reached whose threads have not yet removed their entry, which
        // waitingDelays() leaves out. Held at 100 with ends 150 and 300, the clock moves to 300
        // and the answer is 2.
        waiting = delayEnds_.size();
        if (reading.held && waiting != 0) {
            reading.heldAtNs = std::max(reading.heldAtNs.load(), *std::max_element(delayEnds_.begin(), delayEnds_.end()));
        }
        wakeStreamsLocked();
    }
    changed_.notify_all();
    return waiting;
}

void TestClock::delay(std::int64_t ns) {
    if (ns <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!reading.held) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
        return;
    }
    waitHeldLocked(lock, reading.heldAtNs + ns, nullptr);
}

void TestClock::waitUntil(std::int64_t endNs, const std::atomic<bool>* stop) {
    const auto stopped = [stop] { return stop != nullptr && stop->load(); };
    std::unique_lock<std::mutex> lock(mutex_);
    if (reading.held) {
        waitHeldLocked(lock, endNs, stop);
        return;
    }
    // Running: the steady clock's time, in pieces short enough to see a stop.
    for (std::int64_t now = nowLocked(); now < endNs && !stopped() && !reading.held; now = nowLocked()) {
        // hold() sends no notice, so this short wait is also how the loop finds out that the clock
        // is now held.
        changed_.wait_for(lock, std::min<std::chrono::nanoseconds>(kRecheck, std::chrono::nanoseconds(endNs - now)));
    }
    if (reading.held && !stopped()) waitHeldLocked(lock, endNs, stop);
}

void TestClock::waitUntilOnInstance(std::int64_t endNs, const std::atomic<bool>* stop) {
    instance().waitUntil(endNs, stop);
}

// Returns with the lock released on the driver's path but held on the other, so callers must not
// touch guarded state afterwards. A release() ends the wait even before endNs, and running out of
// patience is not reported.
void TestClock::waitHeldLocked(std::unique_lock<std::mutex>& lock, std::int64_t endNs, const std::atomic<bool>* stop) {
    if (std::this_thread::get_id() == driver_) {
        reading.heldAtNs = std::max(reading.heldAtNs.load(), endNs);
        wakeStreamsLocked();
        lock.unlock();
        changed_.notify_all();
        return;
    }
    const auto entry = delayEnds_.insert(delayEnds_.end(), endNs);
    const auto ended = [&] { return !reading.held || reading.heldAtNs >= endNs || (stop != nullptr && stop->load()); };
    // Measured in real time, since the test clock may not move at all during the wait.
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    // A stop flag is set without the clock's mutex, so it is rechecked.
    while (!ended() && std::chrono::steady_clock::now() < giveUp) {
        changed_.wait_for(lock, stop != nullptr ? std::chrono::nanoseconds(kRecheck) : std::chrono::nanoseconds(kPatience));
    }
    delayEnds_.erase(entry);
}

std::size_t TestClock::waitingDelays() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A delay the clock has reached is over, even before its thread woke.
    const std::int64_t now = nowLocked();
    return static_cast<std::size_t>(
        std::count_if(delayEnds_.begin(), delayEnds_.end(), [now](std::int64_t end) { return end > now; }));
}

// Called with streamLock held; only the wait on wake lets go of it. A stop wins over a reached
// deadline because it is checked first on each pass.
bool TestClock::waitForStream(std::unique_lock<std::mutex>& streamLock, std::condition_variable& wake,
                              std::int64_t endNs, const std::function<bool()>& stopped) {
    for (;;) {
        if (stopped()) return false;
        std::list<StreamWait>::iterator entry;
        std::chrono::nanoseconds wait = kRecheck;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const std::int64_t now = nowLocked();
            if (now >= endNs) return true;
            if (!reading.held) wait = std::min(wait, std::chrono::nanoseconds(endNs - now));
            // Listed only for a deadline still ahead and removed after the wait, so the pointer to
            // wake does not outlast this call.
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
    // Leaves the entries in place: each stream removes its own once awake, and until then run()
    // sees it as behind.
    for (const StreamWait& w : streamWaits_) {
        if (w.endNs <= now) w.wake->notify_all();
    }
}

bool TestClock::streamsCaughtUpLocked() const {
    const std::int64_t now = nowLocked();
    // An empty list counts as not caught up; all_of alone would be true for it while a stream is
    // busy between two waits.
    return !streamWaits_.empty() &&
           std::all_of(streamWaits_.begin(), streamWaits_.end(), [&](const StreamWait& w) { return w.endNs > now; });
}

// stepNs must be above 0, or the loop cannot end. The last step is cut to what remains: 10 in
// steps of 4 moves by 4, 4 and 2. kPatience starts afresh for each step, and a stream must be
// waiting before the first.
bool TestClock::run(std::int64_t ns, std::int64_t stepNs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!reading.held) return false;
    const auto caughtUp = [&] { return changed_.wait_for(lock, kPatience, [&] { return streamsCaughtUpLocked(); }); };
    if (!caughtUp()) return false;
    for (std::int64_t done = 0; done < ns; done += stepNs) {
        reading.heldAtNs += std::min(stepNs, ns - done);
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
