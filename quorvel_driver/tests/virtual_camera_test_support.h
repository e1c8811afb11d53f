// Helpers shared by the virtual camera tests: a collector of what a stream
// delivers, and recording sinks that are slow or fail on purpose.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "cameras/virtual_camera.h"
#include "evt3_codec.h"
#include "manual_stream_clock.h"
#include "quorvel/file_reader.h"
#include "recording/record_sink.h"

namespace quorvel::testing {

// Generous: a loaded machine or a sanitizer build streams slower.
constexpr auto kPatience = std::chrono::seconds(30);

struct Batch {
    std::vector<EventRecord> events;
};

// Keeps every batch a camera delivers. Threads: the callbacks run on the
// stream thread, the checks on the test's.
class StreamCollector {
public:
    ICamera::EventCallback eventCallback() {
        return [this](const EventRecord* first, const EventRecord* last) {
            std::lock_guard<std::mutex> lock(mutex_);
            batches_.push_back({std::vector<EventRecord>(first, last)});
            changed_.notify_all();
        };
    }

    CameraStream::TriggerCallback triggerCallback() {
        return [this](const TriggerRecord& trigger) {
            std::lock_guard<std::mutex> lock(mutex_);
            triggers_.push_back(trigger);
        };
    }

    // Waits until an event at or after `timestampUs` has arrived.
    bool waitForTime(std::uint64_t timestampUs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return reachedLocked(timestampUs); });
    }

    // Whether an event at or after `timestampUs` has arrived.
    bool reached(std::uint64_t timestampUs) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reachedLocked(timestampUs);
    }

    std::vector<Batch> batches() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return batches_;
    }

    std::vector<EventRecord> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<EventRecord> all;
        for (const auto& batch : batches_) all.insert(all.end(), batch.events.begin(), batch.events.end());
        return all;
    }

    std::vector<TriggerRecord> triggers() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return triggers_;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        batches_.clear();
        triggers_.clear();
    }

private:
    bool reachedLocked(std::uint64_t timestampUs) const {
        return !batches_.empty() && batches_.back().events.back().timestampUs >= timestampUs;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Batch> batches_;
    std::vector<TriggerRecord> triggers_;
};

// What a sink was given. Shared with the test, which outlives the recorder
// or not.
struct SinkLog {
    std::mutex mutex;
    std::vector<EventRecord> events;
    std::vector<TriggerRecord> triggers;
    std::vector<char> order;  // 'e' per event, 't' per trigger, as appended
    int finishes = 0;
};

// A sink that keeps everything in memory, optionally pausing on every
// append (a slow disk: real time, or the time of `pauseClock`) or failing
// once it holds `failAfterEvents` (a full disk).
class ScriptedSink final : public RecordSink {
public:
    explicit ScriptedSink(std::shared_ptr<SinkLog> log, std::chrono::microseconds pause = {},
                          std::size_t failAfterEvents = SIZE_MAX,
                          std::shared_ptr<ManualStreamClock> pauseClock = {})
        : log_(std::move(log)), pause_(pause), failAfterEvents_(failAfterEvents), pauseClock_(std::move(pauseClock)) {}

    bool appendEvents(const EventRecord* first, const EventRecord* last) override {
        if (pause_.count() > 0) {
            if (pauseClock_) {
                pauseClock_->sleepFor(pause_);
            } else {
                std::this_thread::sleep_for(pause_);
            }
        }
        std::lock_guard<std::mutex> lock(log_->mutex);
        for (; first != last; ++first) {
            if (log_->events.size() >= failAfterEvents_) return false;
            log_->events.push_back(*first);
            log_->order.push_back('e');
        }
        return true;
    }
    bool appendTrigger(const TriggerRecord& trigger) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->triggers.push_back(trigger);
        log_->order.push_back('t');
        return true;
    }
    bool flush() override { return true; }
    bool finish() override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        ++log_->finishes;
        return true;
    }

private:
    const std::shared_ptr<SinkLog> log_;
    const std::chrono::microseconds pause_;
    const std::size_t failAfterEvents_;
    const std::shared_ptr<ManualStreamClock> pauseClock_;
};

inline bool sameEvent(const EventRecord& a, const EventRecord& b) {
    return a.timestampUs == b.timestampUs && a.x == b.x && a.y == b.y && a.polarity == b.polarity;
}

inline ::testing::AssertionResult sameEvents(const std::vector<EventRecord>& expected,
                                             const std::vector<EventRecord>& actual) {
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << expected.size() << " events expected, " << actual.size() << " found";
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!sameEvent(expected[i], actual[i])) {
            return ::testing::AssertionFailure()
                   << "event " << i << " differs: t=" << actual[i].timestampUs << " x=" << actual[i].x
                   << " y=" << actual[i].y << " instead of t=" << expected[i].timestampUs << " x=" << expected[i].x
                   << " y=" << expected[i].y;
        }
    }
    return ::testing::AssertionSuccess();
}

// Every event and trigger of a recording, as the test codec's EVT 3.0
// decoder (written from the format notes, as any other tool's) reads it,
// and what the driver's own reader counts in it.
struct FileContent {
    std::vector<EventRecord> events;
    std::vector<TriggerRecord> triggers;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    bool readable = false;         // the driver's reader opens it
    std::uint64_t readerCount = 0;  // the events the driver's reader counts
};

inline FileContent readWholeFile(const std::string& path) {
    FileContent content;
    auto reader = EvFileReader::createFileReader(path);
    if (!reader) return content;
    content.readable = true;
    reader->getEventCount(content.readerCount);
    std::ifstream in(path, std::ios::binary);
    const test_codec::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const test_codec::Decoded decoded = test_codec::evt3::decode(bytes);
    content.width = static_cast<std::uint16_t>(decoded.width);
    content.height = static_cast<std::uint16_t>(decoded.height);
    for (const auto& e : decoded.events) {
        EventRecord r;
        r.timestampUs = e.t;
        r.x = e.x;
        r.y = e.y;
        r.polarity = e.p;
        content.events.push_back(r);
    }
    for (const auto& g : decoded.triggers) {
        TriggerRecord r;
        r.timestampUs = g.t;
        r.id = g.channel;
        r.polarity = g.value;
        content.triggers.push_back(r);
    }
    return content;
}

}  // namespace quorvel::testing
