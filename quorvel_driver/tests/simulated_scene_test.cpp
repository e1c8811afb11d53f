/*
 * Runs a SimulatedScene directly, with no camera or clock around it, and checks the events it
 * produces for number, order, position and polarity. runScene steps a scene through consecutive
 * spans and folds the events into SceneCounts, which the tests hold against the requested rate or
 * against the counts of another scene. The comparisons rest on the seed: scenes of equal size,
 * rate and seed give the same events, so a difference in counts comes from the ControlValues
 * passed in. A scene that has already run needs restart() before it can repeat itself.
 */
#include "cameras/simulated_scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvel {
namespace {

// The two flags start true and can only be cleared, so one bad event anywhere in a run shows at
// the end. OFF events are not stored: they are events minus on.
struct SceneCounts {
    std::uint64_t events = 0;
    std::uint64_t on = 0;
    bool ordered = true;
    bool inside = true;
    std::vector<EventRecord> kept;  // when asked for
};

// Runs `scene` over [0, durationUs) in 2 ms spans, as a camera stream does.
SceneCounts runScene(SimulatedScene& scene, std::uint16_t width, std::uint16_t height, std::uint64_t durationUs,
                     const ControlValues& controls = {}, bool keep = false) {
    SceneCounts counts;
    EventBuffer events;
    std::vector<TriggerRecord> triggers;
    std::uint64_t last = 0;
    // The last span is not cut at durationUs, so a duration should be a multiple of 2000. One
    // second makes 500 spans.
    for (std::uint64_t begin = 0; begin < durationUs; begin += 2000) {
        // The buffer is reused; events left from the previous span would fall before begin and be
        // counted twice.
        events.clear();
        scene.produce(begin, begin + 2000, controls, events, triggers);
        for (const EventRecord& event : events) {
            // last carries over from span to span, so order is checked across their borders too.
            // Equal times are allowed.
            counts.ordered = counts.ordered && event.timestampUs >= last && event.timestampUs >= begin &&
                             event.timestampUs < begin + 2000;
            counts.inside = counts.inside && event.x < width && event.y < height && event.polarity <= 1;
            last = event.timestampUs;
            // Polarity is 0 or 1, so the sum is the number of ON events.
            counts.on += event.polarity;
        }
        counts.events += events.size();
        if (keep) counts.kept.insert(counts.kept.end(), events.begin(), events.end());
    }
    EXPECT_TRUE(triggers.empty());  // the scene has no trigger input of its own
    return counts;
}

struct SceneSize {
    std::uint16_t width;
    std::uint16_t height;
    double eventRate;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter of a
// failing case, so it has to stay in the namespace of SceneSize.
void PrintTo(const SceneSize& size, std::ostream* out) {
    *out << size.width << "x" << size.height << " at " << size.eventRate << " ev/s";
}

class SimulatedSceneSizes : public ::testing::TestWithParam<SceneSize> {};

TEST_P(SimulatedSceneSizes, HoldsItsRateOverASecondInOrderAndWithinTheSensor) {
    const auto [width, height, rate] = GetParam();
    SimulatedScene scene(width, height, rate, 7);
    const SceneCounts counts = runScene(scene, width, height, 1000000);
    EXPECT_TRUE(counts.ordered);
    EXPECT_TRUE(counts.inside);
    // A fifth either way: 1.6 to 2.4 million events for 2e6, 240 to 360 for the rate of 300.
    EXPECT_NEAR(static_cast<double>(counts.events), rate, 0.2 * rate);
    // Both polarities, in about equal measure, at factory biases.
    EXPECT_NEAR(static_cast<double>(counts.on), counts.events / 2.0, 0.1 * counts.events);
}

// Besides ordinary sizes, a single pixel, a single row and a single column, where a coordinate has
// only 0 to take. At 300 events a second a span holds 0.6 events on average, so empty spans occur
// as well.
INSTANTIATE_TEST_SUITE_P(Table, SimulatedSceneSizes,
                         ::testing::Values(SceneSize{640, 480, 2e6}, SceneSize{64, 48, 5e5},
                                           SceneSize{1, 1, 1e5}, SceneSize{2048, 1, 1e6},
                                           SceneSize{1, 2048, 1e6}, SceneSize{2048, 2048, 2e7},
                                           SceneSize{320, 240, 300}));

TEST(SimulatedScene, IsTheSameForASeedAndAfterARestart) {
    SimulatedScene first(320, 240, 1e6, 42);
    SimulatedScene second(320, 240, 1e6, 42);
    SimulatedScene other(320, 240, 1e6, 43);
    const auto a = runScene(first, 320, 240, 50000, {}, true).kept;
    const auto b = runScene(second, 320, 240, 50000, {}, true).kept;
    const auto c = runScene(other, 320, 240, 50000, {}, true).kept;
    first.restart();
    const auto again = runScene(first, 320, 240, 50000, {}, true).kept;
    // Sizes are compared first, which keeps the index into y in range.
    auto same = [](const std::vector<EventRecord>& x, const std::vector<EventRecord>& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (x[i].timestampUs != y[i].timestampUs || x[i].x != y[i].x || x[i].y != y[i].y ||
                x[i].polarity != y[i].polarity) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(same(a, b));
    EXPECT_TRUE(same(a, again));
    EXPECT_FALSE(same(a, c));
}

// The member pointer lets one test body set whichever field of BiasValues a row names. The bounds
// are ratios, where 1 means no change.
struct BiasEffect {
    const char* name;
    std::int32_t BiasValues::*bias;
    std::int32_t value;
    double onLow, onHigh;    // ON events relative to factory biases
    double offLow, offHigh;  // OFF events relative to factory biases
};

void PrintTo(const BiasEffect& effect, std::ostream* out) { *out << effect.name << "=" << effect.value; }

class SimulatedSceneBiases : public ::testing::TestWithParam<BiasEffect> {};

TEST_P(SimulatedSceneBiases, ChangeTheRateOfTheirPolarityOrOfTheNoise) {
    const BiasEffect effect = GetParam();
    // Both scenes share size, rate and seed, so the ratios below measure the bias alone.
    SimulatedScene factory(640, 480, 2e6, 3);
    SimulatedScene biased(640, 480, 2e6, 3);
    ControlValues controls;
    controls.biases.*(effect.bias) = effect.value;
    const SceneCounts base = runScene(factory, 640, 480, 500000);
    const SceneCounts changed = runScene(biased, 640, 480, 500000, controls);
    const double on = static_cast<double>(changed.on) / static_cast<double>(base.on);
    const double off = static_cast<double>(changed.events - changed.on) / static_cast<double>(base.events - base.on);
    EXPECT_GE(on, effect.onLow);
    EXPECT_LE(on, effect.onHigh);
    EXPECT_GE(off, effect.offLow);
    EXPECT_LE(off, effect.offHigh);
}

// The rows for one polarity also hold the other within 5 % of its base, so a bias that leaks
// across fails.
INSTANTIATE_TEST_SUITE_P(
    Table, SimulatedSceneBiases,
    ::testing::Values(
        // Edges and lamp carry 90 % of each polarity, noise the rest.
        BiasEffect{"bias_diff_on", &BiasValues::diffOn, 40, 0.45, 0.65, 0.95, 1.05},
        BiasEffect{"bias_diff_on", &BiasValues::diffOn, -80, 3.0, 4.0, 0.95, 1.05},
        BiasEffect{"bias_diff_off", &BiasValues::diffOff, 190, 0.95, 1.05, 0.1, 0.2},
        BiasEffect{"bias_hpf", &BiasValues::hpf, 120, 0.85, 0.95, 0.85, 0.95},
        BiasEffect{"bias_fo", &BiasValues::fo, 55, 1.15, 1.4, 1.15, 1.4}));

TEST(SimulatedScene, AntiFlickerRemovesOrIsolatesTheLampAtItsFrequency) {
    const std::uint64_t second = 1000000;
    SimulatedScene plain(320, 240, 1e6, 5);
    const SceneCounts all = runScene(plain, 320, 240, second);

    ControlValues pass;
    pass.antiFlicker.mode = FlickerFilterMode::BandPass;
    pass.antiFlicker.frequencyHz = 100.0f;
    SimulatedScene lampOnly(320, 240, 1e6, 5);
    const SceneCounts lamp = runScene(lampOnly, 320, 240, second, pass, true);
    EXPECT_NEAR(static_cast<double>(lamp.events), 0.15e6, 0.03e6);
    // The lamp alone rises and falls 100 times a second: its polarity flips
    // twice per period.
    int flips = 0;
    // Counts changes between neighbours: 100 periods in the second, two changes each, make 200.
    // The margin of 4 leaves room for the ends of the run.
    for (std::size_t i = 1; i < lamp.kept.size(); ++i) flips += lamp.kept[i].polarity != lamp.kept[i - 1].polarity;
    EXPECT_NEAR(flips, 200, 4);

    ControlValues stop;
    stop.antiFlicker.mode = FlickerFilterMode::BandStop;
    // Slightly off the lamp's 100 Hz on purpose: the lamp must still fall inside the band.
    stop.antiFlicker.frequencyHz = 102.0f;
    SimulatedScene filtered(320, 240, 1e6, 5);
    const SceneCounts withoutLamp = runScene(filtered, 320, 240, second, stop);
    // The counts are unsigned: if the filter added events, the difference would wrap to a huge
    // number and fail here.
    EXPECT_NEAR(static_cast<double>(all.events - withoutLamp.events), 0.15e6, 0.03e6);

    // A band that misses 100 Hz leaves the lamp alone.
    ControlValues elsewhere = stop;
    elsewhere.antiFlicker.frequencyHz = 300.0f;
    SimulatedScene untouched(320, 240, 1e6, 5);
    // Exact equality is possible because the seed is the same and the filter must not drop a
    // single event.
    EXPECT_EQ(runScene(untouched, 320, 240, second, elsewhere).events, all.events);
    elsewhere.antiFlicker.mode = FlickerFilterMode::BandPass;
    SimulatedScene nothing(320, 240, 1e6, 5);
    // Edges and noise do not pass a band either, so with the lamp outside it nothing is left.
    EXPECT_EQ(runScene(nothing, 320, 240, second, elsewhere).events, 0u);
}

}  // namespace
}  // namespace quorvel
