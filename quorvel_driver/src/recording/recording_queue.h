// RecordingQueue: the bounded hand-over between a camera's delivery thread
// (one producer) and its recorder's writer thread (one consumer). A batch is
// copied into a chunk whose storage is reused once written, so a steady
// recording stops allocating.
//
// Bound: at most `maxQueuedEvents` events wait in the queue, except that an
// empty queue always takes one batch, however large (so no batch can wait
// forever). A producer finding no room waits: nothing is dropped while the
// consumer keeps going.
//
// Threads: push() from the producer, pop()/recycle() from the consumer,
// close()/abandon() from either or a third thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "quorvel/records.h"

namespace quorvel {

struct RecordChunk {
    std::vector<EventRecord> events;
    std::vector<TriggerRecord> triggers;
};

class RecordingQueue {
public:
    explicit RecordingQueue(std::size_t maxQueuedEvents);
    RecordingQueue(const RecordingQueue&) = delete;
    RecordingQueue& operator=(const RecordingQueue&) = delete;

    // Copies one batch in, waiting for room. False, with nothing queued,
    // once the queue is closed or abandoned.
    bool push(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
              std::size_t triggerCount);

    // The oldest chunk, waiting for one; empty once the queue is closed and
    // drained, or abandoned.
    std::unique_ptr<RecordChunk> pop();
    // Gives a written chunk's storage back for reuse.
    void recycle(std::unique_ptr<RecordChunk> chunk);

    // No more pushes; pop() still hands out what is queued.
    void close();
    // No more pushes, and what is queued is dropped: for a writer that can
    // no longer write. Wakes a waiting producer.
    void abandon();

    bool queueIsEmpty() const;
    // How often push() had to wait for room.
    std::uint64_t producerWaits() const;

private:
    const std::size_t maxQueuedEvents_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<RecordChunk>> queue_;
    std::vector<std::unique_ptr<RecordChunk>> spare_;
    std::size_t queuedEvents_ = 0;
    std::size_t spareCapacity_ = 0;  // events the spare chunks can hold
    bool closed_ = false;
    bool abandoned_ = false;
    std::uint64_t producerWaits_ = 0;
};

}  // namespace quorvel
