// DriverThread: a thread of the scripted driver's own, on which event batches
// and statistics reach the addon, as a real camera's callbacks would. run()
// hands it one task and waits until the task is done, which keeps tests
// deterministic.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace harness {

class DriverThread {
public:
    DriverThread();
    ~DriverThread();
    DriverThread(const DriverThread&) = delete;
    DriverThread& operator=(const DriverThread&) = delete;

    // Runs `task` on the driver thread; returns once it has finished.
    void run(std::function<void()> task);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace harness
