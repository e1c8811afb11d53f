// Measures the live drawing path on one core, in events per second, into a
// 1280 x 720 frame:
// - workloads: the batches the simulated sensor delivers at 50 Mev/s and at
//   2 Mev/s (2 ms of stream time each: the row runs of moving edges, a
//   flickering lamp and noise, interleaved in time order), batches of row
//   runs one after the other, and batches of uniformly random pixels;
// - "warm": a few batches, so that each is in the cache, as one the driver's
//   thread has just built; "cold": a pool larger than the last-level cache;
// - beside drawLiveEvents and accumulateLiveBatch (drawing with the window
//   and publication logic), a loop that only copies the same records (the
//   bound) and the plain drawing loop the module started with.
// run.js runs this and prints the table.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "cameras/control_values.h"
#include "cameras/event_buffer.h"
#include "cameras/simulated_scene.h"
#include "frame/polarity_frame.h"
#include "live/live_window.h"
#include "reference_loops.h"

namespace {

using quorvel::EventRecord;

constexpr std::uint16_t kWidth = 1280;
constexpr std::uint16_t kHeight = 720;
constexpr std::uint64_t kBatchUs = 2000;  // the simulated camera's batch span

// A pool of batches, one after the other in time.
struct Workload {
    std::vector<EventRecord> events;
    std::vector<std::size_t> batchStarts;  // plus events.size() at the end
    std::uint64_t spanUs = 0;              // of the whole pool
};

Workload sceneBatches(double eventRate, std::size_t minimumEvents) {
    quorvel::SimulatedScene scene(kWidth, kHeight, eventRate, 7);
    const quorvel::ControlValues controls;
    quorvel::EventBuffer buffer;
    std::vector<quorvel::TriggerRecord> triggers;
    Workload workload;
    std::uint64_t beginUs = 0;
    // Past the scene's first steps, so that the shapes are in motion.
    for (; beginUs < 100 * kBatchUs; beginUs += kBatchUs) {
        buffer.clear();
        scene.produce(beginUs, beginUs + kBatchUs, controls, buffer, triggers);
    }
    const std::uint64_t firstUs = beginUs;
    while (workload.events.size() < minimumEvents) {
        buffer.clear();
        triggers.clear();
        scene.produce(beginUs, beginUs + kBatchUs, controls, buffer, triggers);
        beginUs += kBatchUs;
        if (buffer.empty()) continue;
        workload.batchStarts.push_back(workload.events.size());
        workload.events.insert(workload.events.end(), buffer.begin(), buffer.end());
    }
    workload.batchStarts.push_back(workload.events.size());
    workload.spanUs = beginUs - firstUs;
    return workload;
}

// Row runs one after the other: 4 to 48 neighbouring pixels of one row,
// one polarity, then the next run elsewhere; batches of `batchEvents` at
// 50 Mev/s of event time. The simulated sensor's runs, by contrast, come
// interleaved in time order across the frame.
Workload rowRunBatches(std::size_t batchEvents, std::size_t minimumEvents) {
    std::mt19937_64 random(5);
    Workload workload;
    const std::size_t batches = (minimumEvents + batchEvents - 1) / batchEvents;
    workload.events.reserve(batches * batchEvents);
    while (workload.events.size() < batches * batchEvents) {
        const auto y = static_cast<std::uint16_t>(random() % kHeight);
        const auto x0 = static_cast<std::uint16_t>(random() % kWidth);
        const auto polarity = static_cast<std::uint8_t>(random() & 1);
        const std::size_t length = 4 + random() % 45;
        for (std::size_t i = 0; i < length && workload.events.size() < batches * batchEvents; ++i) {
            EventRecord event;
            event.timestampUs = workload.events.size() / 50;
            event.x = static_cast<std::uint16_t>((x0 + i) % kWidth);
            event.y = y;
            event.polarity = polarity;
            workload.events.push_back(event);
        }
    }
    for (std::size_t b = 0; b <= batches; ++b) workload.batchStarts.push_back(b * batchEvents);
    workload.spanUs = workload.events.size() / 50 + 1;
    return workload;
}

// Uniformly random pixels and polarities, in batches of `batchEvents`, at
// 50 Mev/s of event time.
Workload randomBatches(std::size_t batchEvents, std::size_t minimumEvents) {
    std::mt19937_64 random(11);
    Workload workload;
    const std::size_t batches = (minimumEvents + batchEvents - 1) / batchEvents;
    workload.events.resize(batches * batchEvents);
    for (std::size_t i = 0; i < workload.events.size(); ++i) {
        EventRecord& event = workload.events[i];
        event.timestampUs = i / 50;
        event.x = static_cast<std::uint16_t>(random() % kWidth);
        event.y = static_cast<std::uint16_t>(random() % kHeight);
        event.polarity = static_cast<std::uint8_t>(random() & 1);
    }
    for (std::size_t b = 0; b <= batches; ++b) workload.batchStarts.push_back(b * batchEvents);
    workload.spanUs = workload.events.size() / 50 + 1;
    return workload;
}

enum class Path { Copy, Plain, Draw, Accumulate };

// Warm pools hold about 1.6 MB of records (one 50 Mev/s batch, or many small
// ones), cold pools 96 MB, three times the last-level cache of the machine
// the figures were taken on.
constexpr std::size_t kWarmEvents = 100'000;
constexpr std::size_t kColdEvents = 6'000'000;

const Workload& workload(int kind, bool cold) {
    static const Workload scene50Warm = sceneBatches(50e6, kWarmEvents);
    static const Workload scene2Warm = sceneBatches(2e6, kWarmEvents);
    static const Workload rowRunsWarm = rowRunBatches(100'000, kWarmEvents);
    static const Workload randomWarm = randomBatches(100'000, kWarmEvents);
    static const Workload scene50Cold = sceneBatches(50e6, kColdEvents);
    static const Workload rowRunsCold = rowRunBatches(100'000, kColdEvents);
    static const Workload randomCold = randomBatches(100'000, kColdEvents);
    switch (kind) {
        case 0: return cold ? scene50Cold : scene50Warm;
        case 1: return scene2Warm;
        case 2: return cold ? rowRunsCold : rowRunsWarm;
        default: return cold ? randomCold : randomWarm;
    }
}

template <Path path>
void liveDrawing(benchmark::State& state) {
    const bool cold = state.range(1) != 0;
    // Copied so that accumulateLiveBatch can move the pool on in time when
    // it starts over, instead of seeing the clock run backwards.
    std::vector<EventRecord> events = workload(static_cast<int>(state.range(0)), cold).events;
    const Workload& shape = workload(static_cast<int>(state.range(0)), cold);
    const std::size_t batches = shape.batchStarts.size() - 1;

    quorvel_native::LiveFrameAccumulator frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.accumulation.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
    std::atomic<std::uint32_t> liveFrameRate{0};
    std::vector<EventRecord> copy(events.size());

    std::size_t batch = 0;
    std::int64_t processed = 0;
    for (auto _ : state) {
        if (batch == batches) {
            batch = 0;
            if constexpr (path == Path::Accumulate) {
                state.PauseTiming();
                for (EventRecord& event : events) event.timestampUs += shape.spanUs;
                state.ResumeTiming();
            }
        }
        const EventRecord* first = events.data() + shape.batchStarts[batch];
        const EventRecord* last = events.data() + shape.batchStarts[batch + 1];
        if constexpr (path == Path::Copy) live_bench::copyRecords(copy.data() + shape.batchStarts[batch], first, last);
        if constexpr (path == Path::Plain) live_bench::drawLiveEventsPlain(frame.accumulation.data(), kWidth, kHeight, first, last);
        if constexpr (path == Path::Draw) quorvel_native::drawLiveEvents(frame.accumulation.data(), kWidth, kHeight, first, last);
        if constexpr (path == Path::Accumulate) quorvel_native::accumulateLiveBatch(frame, first, last, liveFrameRate);
        benchmark::ClobberMemory();
        processed += last - first;
        ++batch;
    }
    state.SetItemsProcessed(processed);
    state.counters["events_per_batch"] = static_cast<double>(events.size()) / static_cast<double>(batches);
    if constexpr (path == Path::Accumulate) state.counters["frames"] = static_cast<double>(frame.sequence);
}

// Arguments: workload (0 the scene at 50 Mev/s, 1 the scene at 2 Mev/s,
// 2 row runs, 3 random pixels), cold (0 or 1).
void workloads(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"workload", "cold"});
    for (const auto& [kind, cold] : {std::pair{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {2, 1}, {3, 1}}) {
        benchmark->Args({kind, cold});
    }
}

BENCHMARK(liveDrawing<Path::Copy>)->Name("copy")->Apply(workloads);
BENCHMARK(liveDrawing<Path::Plain>)->Name("plain")->Apply(workloads);
BENCHMARK(liveDrawing<Path::Draw>)->Name("drawLiveEvents")->Apply(workloads);
BENCHMARK(liveDrawing<Path::Accumulate>)->Name("accumulateLiveBatch")->Apply(workloads);

}  // namespace

BENCHMARK_MAIN();
