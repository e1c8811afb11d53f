// Recorder: writes what a camera streams into a RecordSink on a writer
// thread of its own, fed through a bounded RecordingQueue, so that the
// camera's delivery thread only copies each batch.
//
// When the disk cannot keep up: the queue fills (4 Mi events by default,
// 64 MiB) and append() waits for room. Nothing streamed while recording is
// lost; instead the camera's stream falls behind real time for as long as
// the disk lags, which its statistics show as a lower event rate. A camera
// stream catches up again once the disk does.
//
// When a write fails (disk full, file gone): the recording stops there. The
// sink is finished at once, keeping what was written; everything after is
// dropped, one line says so on standard error, and append() returns false
// without waiting from then on, so the stream goes on at full pace.
//
// Threads: append() from one delivery thread; finish() and the observers
// from any thread but the writer's. The destructor finishes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "recording/record_sink.h"
#include "recording/recording_queue.h"

namespace quorvel {

class Recorder {
public:
    static constexpr std::size_t kDefaultMaxQueuedEvents = std::size_t{1} << 22;

    // Starts the writer thread. `name` identifies the recording in messages.
    Recorder(std::unique_ptr<RecordSink> sink, std::string name,
             std::size_t maxQueuedEvents = kDefaultMaxQueuedEvents);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Queues one batch (events and triggers, each in time order), waiting
    // while the queue is full. False, with nothing queued, once the
    // recording has failed or is finished.
    bool append(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
                std::size_t triggerCount);

    // Waits until everything queued is written, finishes the sink and ends
    // the writer thread. True when every write succeeded; a sink that fails
    // to finish (its last writes, or its file no longer at its path) is
    // named on standard error with the sink's problem. Later calls return
    // the same answer.
    bool finish();

    bool failed() const { return failed_.load(); }
    // How often append() had to wait for the writer.
    std::uint64_t producerWaits() const { return queue_.producerWaits(); }

private:
    void writeLoop();
    bool writeChunk(const RecordChunk& chunk);
    // Writer thread: gives up on the recording after a failed write.
    void stopAfterFailure();

    const std::unique_ptr<RecordSink> sink_;
    const std::string name_;
    RecordingQueue queue_;
    std::atomic<bool> failed_{false};
    std::mutex finishMutex_;
    bool finished_ = false;  // guarded by finishMutex_
    std::thread writer_;     // last: starts once the rest is built
};

}  // namespace quorvel
