// runOnThreads: one piece of work run by several threads at once, the
// calling thread among them, for the opening pass (index_pass.h).
#pragma once

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel {

// Runs `work()` on `threads` threads (the caller's and threads - 1 started
// for it) and returns when every one has returned. A thread that cannot be
// started is left out: the work must be such that any number of runs, one
// at least, do it all (each run takes pieces until none is left). The first
// exception a run throws is thrown again here, once all have ended.
template <class Work>
void runOnThreads(unsigned threads, Work work) {
    std::mutex mutex;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> started;
        for (unsigned i = 1; i < threads; ++i) {
            try {
                started.emplace_back(run);
            } catch (const std::system_error&) {
                break;  // the system has no more threads for us: the others do it
            }
        }
        run();
    }  // joins
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvel
