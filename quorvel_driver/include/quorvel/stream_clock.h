// StreamClock: the time a virtual camera's stream is paced by and measures
// its rates over. Cameras run on the steady clock; a test hands a camera a
// clock it moves on itself, so that it never sleeps to let a stream reach a
// time. A test that opens cameras through the camera service (and so cannot
// hand them anything) sets the clock of the virtual cameras opened from then
// on with setVirtualCameraClock(), a test hook like the registry's.
//
// Threads: every function, and now() and waitUntil(), from any thread.
#pragma once

#include "quorvel/export.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class QUORVEL_API StreamClock {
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

// The steady clock.
QUORVEL_API std::shared_ptr<StreamClock> steadyStreamClock();

// The clock of the virtual cameras opened from now on that are given none of
// their own; empty puts the steady clock back. Open cameras keep theirs.
QUORVEL_API void setVirtualCameraClock(std::shared_ptr<StreamClock> clock);
QUORVEL_API std::shared_ptr<StreamClock> virtualCameraClock();

}  // namespace quorvel
