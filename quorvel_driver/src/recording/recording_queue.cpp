/*
 * Passes batches from one producer to one consumer through a deque under a single mutex. push()
 * reserves room, copies the batch without holding the lock, then queues it; pop() takes the oldest
 * chunk, and recycle() puts its storage on a spare list that push() draws on first. One condition
 * variable serves both waits, so whatever can end a wait notifies all.
 */
#include "recording/recording_queue.h"

#include <utility>

namespace quorvel {
namespace {

// Spare chunks beyond this are let go; their storage together is held to the
// queue's own bound too, so a burst of large batches is not kept for ever.
constexpr std::size_t kMaxSpareChunks = 64;

}  // namespace

RecordingQueue::RecordingQueue(std::size_t maxQueuedEvents) : maxQueuedEvents_(maxQueuedEvents) {}

bool RecordingQueue::push(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
                          std::size_t triggerCount) {
    std::unique_ptr<RecordChunk> chunk;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto hasRoom = [&] {
            // With a bound of 100 and 90 events queued, a batch of 20 waits until pop() brings the
            // count to 80 or less, or the queue is empty.
            return closed_ || abandoned_ || queue_.empty() || queuedEvents_ + eventCount <= maxQueuedEvents_;
        };
        if (!hasRoom()) {
            ++producerWaits_;
            changed_.wait(lock, hasRoom);
        }
        if (closed_ || abandoned_) return false;
        if (!spare_.empty()) {
            chunk = std::move(spare_.back());
            spare_.pop_back();
            // Taken off before assign() below can grow the vector, so that it matches what
            // recycle() added.
            spareCapacity_ -= chunk->events.capacity();
        }
        // Room is reserved now: the only producer is this thread.
        queuedEvents_ += eventCount;
    }
    if (!chunk) chunk = std::make_unique<RecordChunk>();
    chunk->events.assign(events, events + eventCount);
    chunk->triggers.assign(triggers, triggers + triggerCount);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (abandoned_) return false;  // abandon() has cleared the count
        queue_.push_back(std::move(chunk));
    }
    changed_.notify_all();
    return true;
}

std::unique_ptr<RecordChunk> RecordingQueue::pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !queue_.empty() || closed_ || abandoned_; });
    if (queue_.empty() || abandoned_) return {};
    auto chunk = std::move(queue_.front());
    queue_.pop_front();
    // The count drops before the chunk is written, so the bound covers waiting events and not
    // those in the consumer's hands.
    queuedEvents_ -= chunk->events.size();
    lock.unlock();
    changed_.notify_all();
    return chunk;
}

void RecordingQueue::recycle(std::unique_ptr<RecordChunk> chunk) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t capacity = chunk->events.capacity();
    // A chunk that fails either limit is not kept, and its storage is freed with the pointer.
    if (spare_.size() < kMaxSpareChunks && spareCapacity_ + capacity <= maxQueuedEvents_) {
        spareCapacity_ += capacity;
        spare_.push_back(std::move(chunk));
    }
}

void RecordingQueue::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void RecordingQueue::abandon() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        // A chunk already popped is not affected; it belongs to the consumer.
        queue_.clear();
        queuedEvents_ = 0;
    }
    changed_.notify_all();
}

bool RecordingQueue::queueIsEmpty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.empty();
}

std::uint64_t RecordingQueue::producerWaits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return producerWaits_;
}

}  // namespace quorvel
