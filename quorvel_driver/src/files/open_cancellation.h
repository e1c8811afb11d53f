// OpenCancellation: whether an open was asked to give up, as the opening
// passes ask it between pieces of their work (chunks, packets, blocks of a
// sorted copy), on every thread they run.
//
// It asks the request's `cancelled` (quorvel/file_report.h), which the
// caller made safe to call from any thread, and once that has said yes it
// says yes without asking again: every thread of a pass stops on the same
// answer. (A question that another thread had already begun to ask at
// that moment still ends: a pass on n threads asks at most n - 1 times
// after the first yes, one on a single thread never.)
//
// Threads: any number at once; the function it asks must outlive it.
#pragma once

#include <atomic>
#include <functional>

namespace quorvel {

class OpenCancellation {
public:
    // Never cancelled.
    OpenCancellation() = default;
    // Asks `asked`, when it is set.
    explicit OpenCancellation(const std::function<bool()>& asked) : asked_(asked ? &asked : nullptr) {}
    OpenCancellation(const OpenCancellation&) = delete;
    OpenCancellation& operator=(const OpenCancellation&) = delete;

    // True once the open is to give up.
    bool operator()() const {
        if (cancelled_.load(std::memory_order_relaxed)) return true;
        if (asked_ == nullptr || !(*asked_)()) return false;
        cancelled_.store(true, std::memory_order_relaxed);
        return true;
    }

    // Whether it has said so, without asking again.
    bool said() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    const std::function<bool()>* asked_ = nullptr;
    mutable std::atomic<bool> cancelled_{false};
};

// For the passes that may be run without a request.
inline bool cancelledBy(const OpenCancellation* cancellation) { return cancellation != nullptr && (*cancellation)(); }

}  // namespace quorvel
