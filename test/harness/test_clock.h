// TestClock: the harness's clock, which a test can hold still and move on
// itself. While it runs it is the steady clock (plus whatever it was moved
// on by while held, so that it never goes back); while held it stands still
// until advance(). It times the scripted readers' delays, the addon's live
// frame rate and its playback worker's pacing (the addon takes it when it
// loads, see base/clock_offer.h) and
// the streams of the driver's virtual cameras opened while it is held, so
// that tests advance the clock instead of sleeping.
//
// Threads: any. The thread that holds the clock drives it: a delay that
// thread takes moves the clock on by itself (it is the thread that would
// otherwise have to advance it). Any other thread waits in a delay until
// the clock has been advanced past it, or kPatience of real time has gone,
// so that a call that wrongly waits for it fails a test instead of hanging.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "quorvel/stream_clock.h"

namespace harness {

class TestClock {
public:
    static constexpr std::chrono::seconds kPatience{10};
    static constexpr std::chrono::milliseconds kRecheck{1};

    static TestClock& instance();

    // Steady nanoseconds.
    std::int64_t nowNs() const;
    // The same without the object, for the addon's threads (see Reading in
    // test_clock.cpp).
    static std::int64_t readingNs();

    // Stands the clock still where it is; the calling thread drives it.
    void hold();
    // Lets the clock run on from where it stands, and every delay end.
    void release();
    void advance(std::int64_t ns);
    // Advances to the end of the latest delay now waiting; returns how many
    // were waiting.
    std::size_t advanceThroughDelays();

    // Lets `ns` pass for the calling thread (see above).
    void delay(std::int64_t ns);
    // The same until the clock reads `endNs`, or until `*stop` (null:
    // never) is true, which is rechecked every kRecheck.
    void waitUntil(std::int64_t endNs, const std::atomic<bool>* stop);
    // waitUntil() on the clock's object, for the addon's playback worker.
    static void waitUntilOnInstance(std::int64_t endNs, const std::atomic<bool>* stop);
    // How many delays wait on the clock now for a time it has not reached.
    std::size_t waitingDelays() const;

    // Advances by `ns` in steps of `stepNs`, letting the camera streams
    // catch up after each: as if that much time passed with every stream
    // keeping pace. False when one did not within kPatience.
    bool run(std::int64_t ns, std::int64_t stepNs);

    // The clock as a driver stream sees it (quorvel::StreamClock).
    std::shared_ptr<quorvel::StreamClock> streamClock();

private:
    struct StreamWait {
        std::int64_t endNs;
        std::condition_variable* wake;
    };
    class StreamView;

    std::int64_t nowLocked() const;
    // A delay until `endNs` on the held clock (see above); `lock` holds mutex_.
    void waitHeldLocked(std::unique_lock<std::mutex>& lock, std::int64_t endNs, const std::atomic<bool>* stop);
    bool waitForStream(std::unique_lock<std::mutex>& streamLock, std::condition_variable& wake, std::int64_t endNs,
                       const std::function<bool()>& stopped);
    // True when no stream waits for a time already reached, and one waits.
    bool streamsCaughtUpLocked() const;
    void wakeStreamsLocked();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread::id driver_;
    std::list<std::int64_t> delayEnds_;  // of the delays waiting now
    std::list<StreamWait> streamWaits_;  // of the streams waiting now
};


}  // namespace harness
