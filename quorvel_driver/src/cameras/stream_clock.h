// StreamClock: the time a camera stream is paced by and measures its rates
// over. Cameras run on the steady clock; a test hands a camera a clock it
// moves on itself, so that it never sleeps to let a stream reach a time.
//
// Threads: now() and waitUntil() from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class StreamClock {
public:
    // Time since the clock's own epoch.
    using Duration = std::chrono::nanoseconds;

    virtual ~StreamClock();

    virtual Duration now() const = 0;

    // Waits on `wake` with `lock` held until now() >= deadline, or until
    // `stopped()` holds, which the caller makes known by notifying `wake`.
    // True when the deadline came first.
    virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Duration deadline,
                           const std::function<bool()>& stopped) = 0;
};

// The steady clock, shared by every camera that is given no other.
std::shared_ptr<StreamClock> steadyStreamClock();

}  // namespace quorvel
