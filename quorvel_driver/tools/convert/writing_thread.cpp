/*
 * Runs a write function on its own thread, fed from a fixed pool of batches. The caller fills one
 * batch; send() queues it in waiting_, and work() takes it out, writes it, empties it and returns
 * it to free_, where send() finds its next one. The mutex guards the queues and flags, while a
 * batch's contents belong to whichever side holds its pointer. finish() must come before
 * destruction, or the batch still being gathered is not written.
 */
#include "convert/writing_thread.h"

#include <algorithm>

namespace quorvel::tools {

WritingThread::WritingThread(std::function<bool(const WriteBatch&)> write) : write_(std::move(write)), batches_(kBatches) {
    for (WriteBatch& batch : batches_) {
        batch.events.reserve(kBatchEvents);
        free_.push_back(&batch);
    }
    current_ = free_.back();
    free_.pop_back();
    // Started last, since work() uses the members set up above.
    thread_ = std::thread([this] { work(); });
}

WritingThread::~WritingThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool WritingThread::events(const EventRecord* events, std::size_t count) {
    while (count != 0) {
        if (failed()) return false;
        const std::size_t n = std::min(count, kBatchEvents - current_->events.size());
        current_->events.insert(current_->events.end(), events, events + n);
        events += n;
        count -= n;
        if (current_->events.size() == kBatchEvents && !send()) return false;
    }
    return !failed();
}

bool WritingThread::trigger(const TriggerRecord& trigger) {
    // With 5 events gathered the trigger gets index 5, ahead of the sixth event.
    current_->triggers.emplace_back(current_->events.size(), trigger);
    return !failed();
}

// Queues the batch gathered and takes a free one, waiting for one to come
// back when all are in flight.
bool WritingThread::send() {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back(current_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !free_.empty(); });
    current_ = free_.back();
    free_.pop_back();
    return !failed();
}

bool WritingThread::finish() {
    if (!current_->events.empty() || !current_->triggers.empty()) send();
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough, because work() takes a batch out before writing it.
    changed_.wait(lock, [this] { return waiting_.empty() && !writing_; });
    return !failed();
}

void WritingThread::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return done_ || !waiting_.empty(); });
        // Tests the queue rather than done_, so that batches still queued are drained before the
        // thread ends.
        if (waiting_.empty()) return;
        WriteBatch* batch = waiting_.front();
        waiting_.erase(waiting_.begin());
        writing_ = true;
        lock.unlock();
        // After a failure, what comes is only given back.
        if (!failed() && !write_(*batch)) failed_ = true;
        batch->events.clear();
        batch->triggers.clear();
        lock.lock();
        writing_ = false;
        free_.push_back(batch);
        changed_.notify_all();
    }
}

}  // namespace quorvel::tools
