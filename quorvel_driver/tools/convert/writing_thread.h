// WritingThread: hands what a walk over the input gives (events in pieces,
// triggers among them) to a function on a thread of its own, in the order
// given, so that reading the input and writing the output overlap: the
// conversion's decoding on the caller's thread, the output's encoding and
// its writes to the file on this one.
//
// What is in flight is bounded: a few batches of kBatchEvents events; the
// caller waits for a batch to come back when all are taken.
//
// Threads: events(), trigger() and finish() from one thread (the walk's);
// the function runs on the writing thread, one batch at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvel/records.h"

namespace quorvel::tools {

// A stretch of the input: its events, and triggers that go before the
// event at their index (after the events before it).
struct WriteBatch {
    std::vector<EventRecord> events;
    std::vector<std::pair<std::size_t, TriggerRecord>> triggers;
};

class WritingThread {
public:
    static constexpr std::size_t kBatchEvents = std::size_t{1} << 17;
    static constexpr std::size_t kBatches = 4;

    // `write(batch)` writes one batch; returning false stops the writing:
    // what comes after is dropped, and failed() says so.
    explicit WritingThread(std::function<bool(const WriteBatch&)> write);
    // Waits for what was handed over to be written (or dropped).
    ~WritingThread();
    WritingThread(const WritingThread&) = delete;
    WritingThread& operator=(const WritingThread&) = delete;

    // Takes the events (copied); false once the writing has failed.
    bool events(const EventRecord* events, std::size_t count);
    bool trigger(const TriggerRecord& trigger);
    // Hands over what is gathered and waits until all of it is written.
    // False when the writing failed.
    bool finish();
    bool failed() const { return failed_.load(); }

private:
    bool send();
    void work();

    std::function<bool(const WriteBatch&)> write_;
    std::vector<WriteBatch> batches_;
    WriteBatch* current_ = nullptr;  // the batch being gathered (the walk's thread)
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WriteBatch*> free_;     // under the mutex
    std::vector<WriteBatch*> waiting_;  // to be written, oldest first; under the mutex
    bool done_ = false;                 // no more batches come; under the mutex
    bool writing_ = false;              // a batch is being written; under the mutex
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace quorvel::tools
