/*
 * Executes queued tasks one after another: run queues a packaged task and blocks on its future,
 * while loop takes it out and calls it with the mutex released.
 */
#include "driver_thread.h"

namespace harness {

// thread_ is declared last, so the mutex, condition and queue exist before loop touches them.
DriverThread::DriverThread() : thread_([this] { loop(); }) {}

DriverThread::~DriverThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    thread_.join();
}

void DriverThread::run(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> done = packaged.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(packaged));
    }
    ready_.notify_all();
    done.get();  // rethrows what the task threw
}

void DriverThread::loop() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // Only reached empty when stopping, so tasks still queued at destruction run first.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

}  // namespace harness
