/*
 * Synthesises event batches on a background thread and hands them to the callbacks given at
 * construction. start spawns the thread, and run loops until stop raises the flag that it tests
 * before each batch. One buffer is refilled for every batch, so the pointers given to the event
 * callback show that batch only until the callback returns. nextTimeUs_ outlives a run, while the
 * random sequence, the pacing and the statistics count begin anew with each start.
 */
#include "auto_stream.h"

#include <chrono>

namespace harness {

std::unique_ptr<AutoStreamSettings> AutoStreamSettings::fromScript(const Json& script, std::uint16_t width,
                                                                   std::uint16_t height) {
    const Json stream = valueOr(script, "autoStream", Json());
    if (!stream.is_object()) return {};
    auto settings = std::make_unique<AutoStreamSettings>();
    // Each fallback is read from the fresh object, so the defaults live only in the struct's
    // initialisers.
    settings->eventsPerBatch = valueOr(stream, "eventsPerBatch", settings->eventsPerBatch);
    settings->batchUs = valueOr(stream, "batchUs", settings->batchUs);
    settings->intervalUs = valueOr(stream, "intervalUs", settings->intervalUs);
    settings->startUs = valueOr(stream, "startUs", settings->startUs);
    settings->statisticsEvery = valueOr(stream, "statisticsEvery", settings->statisticsEvery);
    settings->width = width;
    settings->height = height;
    return settings;
}

AutoStream::AutoStream(AutoStreamSettings settings, DeliverEvents events, DeliverStatistics statistics,
                       std::shared_ptr<std::atomic<std::uint64_t>> batches)
    : settings_(settings),
      deliverEvents_(std::move(events)),
      deliverStatistics_(std::move(statistics)),
      batches_(std::move(batches)),
      nextTimeUs_(settings.startUs) {}

AutoStream::~AutoStream() { stop(); }

void AutoStream::start() {
    if (thread_.joinable()) return;
    // Cleared before the thread exists: a flag left from an earlier stop would end run at once.
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void AutoStream::stop() {
    // Tested only between batches, so the join can last through a callback in progress and, when
    // paced, the rest of a sleep.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

void AutoStream::run() {
    std::vector<quorvel::EventRecord> batch(settings_.eventsPerBatch);
    // A fixed sequence, so that runs are alike; cheap enough for full rate.
    std::uint32_t random = 0x2545F491u;
    // A zero size would make the modulo below divide by zero.
    const auto width = settings_.width != 0 ? settings_.width : 1u;
    const auto height = settings_.height != 0 ? settings_.height : 1u;
    auto due = std::chrono::steady_clock::now();
    std::uint64_t delivered = 0;
    while (!stopping_) {
        const std::uint64_t n = batch.size();
        for (std::uint64_t i = 0; i < n; ++i) {
            random = random * 1664525u + 1013904223u;
            auto& e = batch[i];
            // Spreads the batch evenly: four events over 1000 µs get offsets 0, 250, 500 and 750,
            // and the next batch begins at 1000.
            e.timestampUs = nextTimeUs_ + (n > 1 ? settings_.batchUs * i / n : 0);
            e.x = static_cast<std::uint16_t>((random >> 8) % width);
            e.y = static_cast<std::uint16_t>((random >> 20) % height);
            e.polarity = static_cast<std::uint8_t>(random >> 31);
        }
        nextTimeUs_ += settings_.batchUs;
        if (!batch.empty()) deliverEvents_(batch.data(), batch.data() + batch.size());
        batches_->fetch_add(1, std::memory_order_relaxed);
        ++delivered;
        if (settings_.statisticsEvery != 0 && delivered % settings_.statisticsEvery == 0) {
            quorvel::StatisticsRecord record;
            const std::uint64_t perSecond = settings_.batchUs != 0 ? 1000000 / settings_.batchUs : 0;
            record.eventRatePerSecond = perSecond * n;
            record.dataRateBytesPerSecond = record.eventRatePerSecond * 2;  // about what EVT 3.0 takes
            deliverStatistics_(record);
        }
        if (settings_.intervalUs != 0) {
            // Counted from the previous deadline, not from now, so after a slow callback the next
            // batches follow without sleep until the schedule is met again.
            due += std::chrono::microseconds(settings_.intervalUs);
            std::this_thread::sleep_until(due);
        }
    }
}

}  // namespace harness
