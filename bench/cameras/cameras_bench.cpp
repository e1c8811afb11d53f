// What one core can do for a virtual camera. Figures are per CPU second of
// the benchmark's single thread unless a benchmark says it uses wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "cameras/event_rate_limiter.h"
#include "cameras/evt3_size_estimate.h"
#include "cameras/region_filter.h"
#include "cameras/simulated_camera.h"
#include "cameras/simulated_scene.h"
#include "recording/recorder.h"

namespace quorvel {
namespace {

constexpr std::uint64_t kBatchUs = 2000;

// Scene generation alone: args are width, height, events per second.
void SceneGeneration(benchmark::State& state) {
    const auto width = static_cast<std::uint16_t>(state.range(0));
    const auto height = static_cast<std::uint16_t>(state.range(1));
    SimulatedScene scene(width, height, static_cast<double>(state.range(2)), 1);
    ControlValues controls;
    EventBuffer events;
    std::vector<TriggerRecord> triggers;
    std::uint64_t time = 0, produced = 0;
    for (auto _ : state) {
        events.clear();
        scene.produce(time, time + kBatchUs, controls, events, triggers);
        benchmark::DoNotOptimize(events.data());
        produced += events.size();
        time += kBatchUs;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(produced));
    // Stream seconds made per CPU second: above 1, one core keeps up.
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(time) * 1e-6, benchmark::Counter::kIsRate);
}
BENCHMARK(SceneGeneration)
    ->Args({640, 480, 2000000})
    ->Args({640, 480, 50000000})
    ->Args({640, 480, 100000000})
    ->Args({1280, 720, 50000000})
    ->Args({2048, 2048, 50000000})
    ->Unit(benchmark::kMicrosecond);

// What the stream thread does per batch besides calling back: the scene,
// the region of interest, the rate limiter (on, above the rate: nothing
// dropped, every event inspected) and the EVT 3.0 size estimate.
void StreamBatchPipeline(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    SimulatedScene scene(640, 480, rate, 1);
    ControlValues controls;
    controls.roi = {true, 0, 0, 640, 480};
    EventRateLimiter limiter;
    limiter.configure({true, 1000000000});
    Evt3SizeEstimate estimate;
    EventBuffer events;
    std::vector<TriggerRecord> triggers;
    std::uint64_t time = 0, produced = 0;
    for (auto _ : state) {
        events.clear();
        scene.produce(time, time + kBatchUs, controls, events, triggers);
        std::size_t count = keepInsideRegion(events.data(), events.size(), controls.roi);
        count = limiter.apply(events.data(), count);
        estimate.add(events.data(), count, triggers.data(), triggers.size());
        benchmark::DoNotOptimize(count);
        produced += count;
        time += kBatchUs;
    }
    benchmark::DoNotOptimize(estimate.takeBytes());
    state.SetItemsProcessed(static_cast<std::int64_t>(produced));
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(time) * 1e-6, benchmark::Counter::kIsRate);
}
BENCHMARK(StreamBatchPipeline)->Arg(2000000)->Arg(50000000)->Unit(benchmark::kMicrosecond);

// The EVT 3.0 size estimate alone on a second of a 1280 x 720 stream at
// 50 Mev/s, in the stream's batches and statistics periods (a period's 100
// batches, made once, estimated again and again): share_pct is its CPU time
// per second of stream. Arg 1 is the estimate as the stream makes it (a
// sample of the batches); arg 0 counts every batch, as it did before (each
// batch its own period: the first batch of a period is always counted).
void Evt3SizeEstimateShare(benchmark::State& state) {
    const bool sampled = state.range(0) != 0;
    SimulatedScene scene(1280, 720, 5e7, 1);
    ControlValues controls;
    std::vector<EventBuffer> batches(100);
    std::vector<std::vector<TriggerRecord>> triggers(batches.size());
    std::uint64_t time = 0;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        scene.produce(time, time + kBatchUs, controls, batches[i], triggers[i]);
        time += kBatchUs;
    }
    Evt3SizeEstimate estimate;
    std::uint64_t bytes = 0, events = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batches.size(); ++i) {
            estimate.add(batches[i].data(), batches[i].size(), triggers[i].data(), triggers[i].size());
            events += batches[i].size();
            if (!sampled) bytes += estimate.takeBytes();
        }
        bytes += estimate.takeBytes();
    }
    // (bytes is kept by its counter; DoNotOptimize on it made GCC 12 at -O3
    // lose its value.)
    state.SetItemsProcessed(static_cast<std::int64_t>(events));
    // CPU seconds per second of stream, in percent; and the estimate's
    // bytes per event, which the sample must keep.
    // (Per iteration a period of stream, over the time per iteration.)
    const double streamSeconds = static_cast<double>(batches.size() * kBatchUs) * 1e-6;
    state.counters["share_pct"] = benchmark::Counter(streamSeconds / 100.0,
                                                     benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_event"] = static_cast<double>(bytes) / static_cast<double>(events);
}
BENCHMARK(Evt3SizeEstimateShare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The rate limiter thinning a 50 Mev/s stream to 10 Mev/s.
void RateLimiterThinning(benchmark::State& state) {
    SimulatedScene scene(640, 480, 5e7, 1);
    ControlValues controls;
    std::vector<EventBuffer> batches(200);
    std::uint64_t time = 0;
    std::vector<TriggerRecord> triggers;
    for (auto& batch : batches) {
        scene.produce(time, time + kBatchUs, controls, batch, triggers);
        time += kBatchUs;
    }
    std::vector<EventRecord> work;
    EventRateLimiter limiter;
    limiter.configure({true, 10000000});
    std::uint64_t offered = 0;
    for (auto _ : state) {
        for (const auto& batch : batches) {
            state.PauseTiming();
            work.assign(batch.begin(), batch.end());
            state.ResumeTiming();
            benchmark::DoNotOptimize(limiter.apply(work.data(), work.size()));
            offered += work.size();
        }
        limiter.reset();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(offered));
}
BENCHMARK(RateLimiterThinning)->Unit(benchmark::kMillisecond);

// Recording to an EVT 3.0 file through the queue and the writer thread, in
// wall time (two threads take part): how fast a disk-bound recording drains.
void RecordToEvt3File(benchmark::State& state) {
    const auto path = (std::filesystem::temp_directory_path() / "quorvel_cameras_bench.raw").string();
    SimulatedScene scene(640, 480, 5e7, 1);
    ControlValues controls;
    std::vector<EventBuffer> batches(250);  // half a second of stream
    std::uint64_t time = 0, perPass = 0;
    std::vector<TriggerRecord> triggers;
    for (auto& batch : batches) {
        scene.produce(time, time + kBatchUs, controls, batch, triggers);
        perPass += batch.size();
        time += kBatchUs;
    }
    std::uint64_t recorded = 0;
    for (auto _ : state) {
        Recorder recorder(createEvt3RecordSink(path, 640, 480), path);
        for (const auto& batch : batches) recorder.append(batch.data(), batch.size(), nullptr, 0);
        if (!recorder.finish()) state.SkipWithError("recording failed");
        recorded += perPass;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(recorded));
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::filesystem::remove(path);
}
BENCHMARK(RecordToEvt3File)->UseRealTime()->Unit(benchmark::kMillisecond);

// A live simulated camera at 50 Mev/s for two seconds of wall time: does its
// stream thread keep up with real time? lag_ms is how far the last event
// delivered trails the wall clock (2 ms of batching is the floor).
void LiveCameraKeepsUp(benchmark::State& state) {
    SimulatedCameraConfig config;
    config.serial = "QV-BENCH";
    config.eventRate = static_cast<double>(state.range(0));
    std::uint64_t delivered = 0, lagUs = 0;
    for (auto _ : state) {
        auto camera = openSimulatedCamera(config, nullptr);
        std::atomic<std::uint64_t> events{0}, lastTime{0};
        camera->addEventCallback([&](const EventRecord* first, const EventRecord* last) {
            events += static_cast<std::uint64_t>(last - first);
            lastTime = (last - 1)->timestampUs;
        });
        const auto start = std::chrono::steady_clock::now();
        camera->startStreaming();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const std::uint64_t reached = lastTime.load();
        camera->stopStreaming();
        delivered += events.load();
        lagUs = static_cast<std::uint64_t>(wall.count()) > reached ? static_cast<std::uint64_t>(wall.count()) - reached : 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
    state.counters["lag_ms"] = static_cast<double>(lagUs) / 1000.0;
}
BENCHMARK(LiveCameraKeepsUp)->Arg(50000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
