// The addon's own share of a playback frame at 1280 x 720 and 50 Mev/s
// (1 666 650 events per 33 333 us window), apart from the reader's decode:
// drawing the window by the playback rule, and publishing (the copy into the
// published frame and the clear of the drawing buffer).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "frame/polarity_frame.h"

namespace {

constexpr std::uint16_t kWidth = 1280;
constexpr std::uint16_t kHeight = 720;
constexpr std::size_t kWindowEvents = 1666650;

std::vector<quorvel::EventRecord> windowOfEvents() {
    std::mt19937 random(7);
    std::vector<quorvel::EventRecord> events(kWindowEvents);
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].timestampUs = i / 50;
        events[i].x = static_cast<std::uint16_t>(random() % kWidth);
        events[i].y = static_cast<std::uint16_t>(random() % kHeight);
        events[i].polarity = static_cast<std::uint8_t>(random() & 1u);
    }
    return events;
}

void DrawPlaybackWindow(benchmark::State& state) {
    const auto events = windowOfEvents();
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
    for (auto _ : state) {
        quorvel_native::drawPlaybackEvents(frame.data(), kWidth, kHeight, events.data(), events.data() + events.size());
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events.size()));
}
BENCHMARK(DrawPlaybackWindow)->Unit(benchmark::kMillisecond);

void PublishPlaybackFrame(benchmark::State& state) {
    std::vector<std::uint8_t> accumulation(static_cast<std::size_t>(kWidth) * kHeight, 1);
    std::vector<std::uint8_t> published;
    for (auto _ : state) {
        published.assign(accumulation.begin(), accumulation.end());
        std::fill(accumulation.begin(), accumulation.end(), std::uint8_t{0});
        benchmark::DoNotOptimize(published.data());
        benchmark::DoNotOptimize(accumulation.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PublishPlaybackFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
