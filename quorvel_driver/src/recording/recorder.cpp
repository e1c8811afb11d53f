#include "recording/recorder.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace quorvel {

Recorder::Recorder(std::unique_ptr<RecordSink> sink, std::string name, std::size_t maxQueuedEvents)
    : sink_(std::move(sink)), name_(std::move(name)), queue_(maxQueuedEvents), writer_([this] { writeLoop(); }) {}

Recorder::~Recorder() { finish(); }

bool Recorder::append(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
                      std::size_t triggerCount) {
    if (failed_.load()) return false;
    return queue_.push(events, eventCount, triggers, triggerCount);
}

bool Recorder::finish() {
    std::lock_guard<std::mutex> lock(finishMutex_);
    if (!finished_) {
        finished_ = true;
        queue_.close();
        if (writer_.joinable()) writer_.join();
        // After a failure the writer has finished the sink already.
        if (!failed_.load() && !sink_->finish()) {
            failed_.store(true);
            const std::string problem = sink_->problem();
            std::cerr << "quorvel: recording to " << name_ << ": "
                      << (problem.empty() ? std::string("finishing the file failed") : problem) << "\n";
        }
    }
    return !failed_.load();
}

void Recorder::writeLoop() {
    while (auto chunk = queue_.pop()) {
        if (!writeChunk(*chunk)) {
            stopAfterFailure();
            return;
        }
        queue_.recycle(std::move(chunk));
        // Idle for now: let the file catch up with the stream, so that a
        // recording cut off by a crash holds nearly everything.
        if (queue_.queueIsEmpty() && !sink_->flush()) {
            stopAfterFailure();
            return;
        }
    }
}

bool Recorder::writeChunk(const RecordChunk& chunk) {
    // Events and triggers in one time order: a trigger goes after the
    // events of its own microsecond.
    const EventRecord* next = chunk.events.data();
    const EventRecord* const end = next + chunk.events.size();
    for (const TriggerRecord& trigger : chunk.triggers) {
        const EventRecord* upTo = std::upper_bound(
            next, end, trigger.timestampUs,
            [](std::uint64_t time, const EventRecord& event) { return time < event.timestampUs; });
        if (upTo != next && !sink_->appendEvents(next, upTo)) return false;
        if (!sink_->appendTrigger(trigger)) return false;
        next = upTo;
    }
    return next == end || sink_->appendEvents(next, end);
}

void Recorder::stopAfterFailure() {
    failed_.store(true);
    queue_.abandon();
    sink_->finish();
    std::cerr << "quorvel: recording to " << name_ << " stopped: writing failed (disk full?); "
              << "the file keeps what was written before\n";
}

}  // namespace quorvel
