/*
 * Runs the batch loop of a virtual camera and hands its results to callbacks and a recorder. A
 * ticket number decides which run may go on: beginRun() and endRun() both advance it, and the loop
 * leaves once its own number is out of date. Each batch is produced, filtered, counted and then
 * delivered under one snapshot of the settings. Callback lists and the recorder are shared
 * pointers copied under a short lock, so user code runs with neither of those locks held.
 */
#include "cameras/camera_stream.h"

#include <exception>
#include <iostream>
#include <utility>

#include "cameras/region_filter.h"
#include "recording/recorder_release.h"

namespace quorvel {
namespace {

// A callback that throws must not take the stream thread (and the process)
// down with it; what it threw has nowhere to go.
template <typename Call>
void callGuarded(Call&& call) {
    try {
        call();
    } catch (...) {
    }
}

}  // namespace

// Both lists start empty but not null, because adding a callback copies the current list and
// deliver() walks it, neither checking for null.
CameraStream::CameraStream(std::unique_ptr<EventSource> source, std::shared_ptr<CameraControls> controls,
                           std::shared_ptr<StreamClock> clock)
    : source_(std::move(source)),
      controls_(std::move(controls)),
      clock_(clock ? std::move(clock) : virtualCameraClock()),
      eventCallbacks_(std::make_shared<const std::vector<EventCallback>>()),
      triggerCallbacks_(std::make_shared<const std::vector<TriggerCallback>>()) {}

// Copies the list, extends the copy and swaps it in, so a delivery already walking the old list is
// undisturbed. The id is the new list length: 1 for the first callback, 2 for the second.
int CameraStream::addEventCallback(EventCallback callback) {
    if (!callback) return 0;
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    auto next = std::make_shared<std::vector<EventCallback>>(*eventCallbacks_);
    next->push_back(std::move(callback));
    eventCallbacks_ = std::move(next);
    return static_cast<int>(eventCallbacks_->size());
}

// Ids count trigger callbacks separately, so an event callback may hold the same number.
int CameraStream::addTriggerCallback(TriggerCallback callback) {
    if (!callback) return 0;
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    auto next = std::make_shared<std::vector<TriggerCallback>>(*triggerCallbacks_);
    next->push_back(std::move(callback));
    triggerCallbacks_ = std::move(next);
    return static_cast<int>(triggerCallbacks_->size());
}

void CameraStream::setStatisticsCallback(StatisticsCallback callback) {
    // An empty callback is stored as a null pointer, which is what report() tests; passing one
    // therefore switches the reports off.
    auto next = callback ? std::make_shared<const StatisticsCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(callbacksMutex_);
    statisticsCallback_ = std::move(next);
}

std::uint64_t CameraStream::beginRun() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    ++ticket_;
    stopSignal_.notify_all();
    return ticket_;
}

// Advances the ticket without giving it to anyone, so no run matches it. If beginRun() returned 5,
// endRun() makes it 6, run(5) stops, and the next beginRun() returns 7.
void CameraStream::endRun() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    ++ticket_;
    stopSignal_.notify_all();
}

bool CameraStream::waitUntil(Time deadline, std::uint64_t ticket) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    clock_->waitUntil(lock, stopSignal_, deadline, [&] { return ticket_ != ticket; });
    // Compared again under the same lock, so a stop request wins even when the deadline has passed
    // too.
    return ticket_ == ticket;
}

bool CameraStream::onStreamThread() const {
    std::lock_guard<std::mutex> lock(recordingMutex_);
    // Between runs the stored id is the default one, which equals no running thread's id.
    return streamThread_ == std::this_thread::get_id();
}

std::shared_ptr<Recorder> CameraStream::swapRecorder(std::shared_ptr<Recorder> recorder) {
    std::unique_lock<std::mutex> lock(recordingMutex_);
    std::shared_ptr<Recorder> previous = std::exchange(recorder_, std::move(recorder));
    if (streamThread_ == std::this_thread::get_id()) {
        // Inside a callback: the batch being delivered still goes to the
        // previous recorder, after this returns.
        if (previous) retiring_.push_back(std::move(previous));
        return {};
    }
    // The count is needed beside the flag: a stream that is catching up may start its next batch
    // before this waiter wakes, and the flag alone would then look as if the old batch were still
    // going.
    const std::uint64_t delivered = batchesDelivered_;
    batchDelivered_.wait(lock, [&] { return !batchInFlight_ || batchesDelivered_ != delivered; });
    return previous;
}

void CameraStream::run(std::uint64_t ticket) {
    std::lock_guard<std::mutex> runLock(runMutex_);
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // The ticket may have been superseded while this thread waited for the earlier run to
        // release runMutex_.
        if (ticket_ != ticket) return;
    }
    {
        std::lock_guard<std::mutex> lock(recordingMutex_);
        streamThread_ = std::this_thread::get_id();
    }
    callGuarded([&] { source_->restart(); });
    limiter_.reset();
    sizeEstimate_.reset();
    eventsSinceReport_ = 0;

    const Time start = clock_->now();
    Time lastReport = start;
    for (std::uint64_t batch = 0;; ++batch) {
        const std::uint64_t beginUs = batch * kBatchUs;
        const std::uint64_t endUs = beginUs + kBatchUs;
        // A batch is made once its span has passed, as a sensor reads out
        // what has happened.
        if (!waitUntil(start + std::chrono::microseconds(endUs), ticket)) break;
        streamBatch(beginUs, endUs);
        const Time now = clock_->now();
        if (now - lastReport >= kStatisticsPeriod) {
            report(now - lastReport);
            lastReport = now;
        }
    }

    std::lock_guard<std::mutex> lock(recordingMutex_);
    // Without this, a later swapRecorder() on the same thread would take itself to be inside a
    // callback and leave the old recorder in retiring_ instead of returning it.
    streamThread_ = std::thread::id();
}

void CameraStream::streamBatch(std::uint64_t beginUs, std::uint64_t endUs) {
    events_.clear();
    triggers_.clear();
    const ControlValues controls = controls_->snapshot();
    if (!sourceFailed_) {
        try {
            source_->produce(beginUs, endUs, controls, events_, triggers_);
        } catch (const std::exception& error) {
            // A source that failed once (a file read error, no memory) is
            // not trusted again; the stream goes on, empty.
            sourceFailed_ = true;
            events_.clear();
            triggers_.clear();
            std::cerr << "quorvel: virtual camera stream stopped producing: " << error.what() << "\n";
        } catch (...) {
            sourceFailed_ = true;
            events_.clear();
            triggers_.clear();
        }
    }
    std::size_t count = events_.size();
    // The region comes before the limiter, so events outside the window use up none of its credit.
    if (controls.roi.enabled) count = keepInsideRegion(events_.data(), count, controls.roi);
    limiter_.configure(controls.rateLimit);
    count = limiter_.apply(events_.data(), count);
    events_.truncate(count);

    // Counted after both filters, so the statistics describe what is delivered, not what the
    // source produced.
    sizeEstimate_.add(events_.data(), events_.size(), triggers_.data(), triggers_.size());
    eventsSinceReport_ += events_.size();
    deliver();
}

void CameraStream::deliver() {
    std::shared_ptr<const std::vector<EventCallback>> eventCallbacks;
    std::shared_ptr<const std::vector<TriggerCallback>> triggerCallbacks;
    {
        std::lock_guard<std::mutex> lock(callbacksMutex_);
        eventCallbacks = eventCallbacks_;
        triggerCallbacks = triggerCallbacks_;
    }
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard<std::mutex> lock(recordingMutex_);
        // The flag is set in the same locked section that picks the recorder. A swapRecorder()
        // call thus either comes first and supplies the recorder used here, or sees the batch in
        // flight and waits for it.
        batchInFlight_ = true;
        recorder = recorder_;
    }

    const EventRecord* first = events_.data();
    const EventRecord* last = first + events_.size();
    // Event callbacks are not called for an empty batch; triggers are still delivered one at a
    // time.
    if (first != last) {
        for (const auto& callback : *eventCallbacks) callGuarded([&] { callback(first, last); });
    }
    for (const auto& callback : *triggerCallbacks) {
        for (const auto& trigger : triggers_) callGuarded([&] { callback(trigger); });
    }
    if (recorder && (first != last || !triggers_.empty())) {
        recorder->append(first, events_.size(), triggers_.data(), triggers_.size());
    }

    std::vector<std::shared_ptr<Recorder>> retiring;
    {
        std::lock_guard<std::mutex> lock(recordingMutex_);
        batchInFlight_ = false;
        ++batchesDelivered_;
        // Recorders replaced from inside a callback have now had this batch appended, so they can
        // be finished, which is done after the lock is released.
        retiring.swap(retiring_);
    }
    batchDelivered_.notify_all();
    for (auto& done : retiring) finishAndRelease(std::move(done));
}

void CameraStream::report(Time elapsed) {
    std::shared_ptr<const StatisticsCallback> callback;
    {
        std::lock_guard<std::mutex> lock(callbacksMutex_);
        callback = statisticsCallback_;
    }
    const double seconds = std::chrono::duration<double>(elapsed).count();
    StatisticsRecord record;
    // Divides by the time really elapsed, which may exceed the nominal period; adding 0.5 rounds
    // to nearest. 1001 events in 0.25 s give 4004 per second.
    record.eventRatePerSecond = static_cast<std::uint64_t>(static_cast<double>(eventsSinceReport_) / seconds + 0.5);
    record.dataRateBytesPerSecond =
        static_cast<std::uint64_t>(static_cast<double>(sizeEstimate_.takeBytes()) / seconds + 0.5);
    // Cleared even when no callback is set, so one installed later is not given events from
    // earlier spans.
    eventsSinceReport_ = 0;
    if (callback) callGuarded([&] { (*callback)(record); });
}

}  // namespace quorvel
