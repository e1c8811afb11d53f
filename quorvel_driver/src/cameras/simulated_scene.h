// SimulatedScene: the content of the simulated sensor, a function of stream
// time and the seed: a bright bar rotating about the sensor's centre, three
// disks (one darker than the background) drifting and bouncing off the
// edges, a lamp flickering at 100 Hz, and background noise.
//
// Model. A moving shape changes the pixels its outline sweeps: each pixel a
// bright shape arrives on fires ON events, each it leaves fires OFF events
// (the other way round for a dark shape). Coverage is kept per row as a span
// of pixels, so the changed pixels of one 250 us step come out as row runs
// (long ones where an edge lies along a row, single pixels where it crosses
// rows), written without any per-event search. Every changed pixel fires
// `gain` events, spread over the step; the gain is set so that at factory
// biases the scene yields about `eventRate` events per second: 75 % from the
// moving edges, 15 % from the lamp, 10 % noise. (What the edges cannot carry
// at a sane gain, on a tiny sensor or at an extreme rate, goes to noise
// instead, so the total holds.)
//
// Biases (sensor units, 0 = factory): each +40 of bias_diff_on halves the ON
// events of edges and lamp (-40 doubles them), bias_diff_off the same for
// OFF; each +30 of bias_fo doubles the noise, each +40 of bias_hpf halves it.
// AntiFlicker in band_stop removes the lamp's events when its band covers
// 100 Hz; band_pass keeps only those (nothing at all when the band misses).
//
// Threads: owned by one stream thread.
#pragma once

#include <cstdint>
#include <vector>

#include "cameras/event_source.h"
#include "cameras/fast_random.h"

namespace quorvel {

class SimulatedScene final : public EventSource {
public:
    static constexpr std::uint64_t kStepUs = 250;
    static constexpr double kFlickerHz = 100.0;

    // `width` and `height` of at least 1; `eventRate` in events per second.
    SimulatedScene(std::uint16_t width, std::uint16_t height, double eventRate, std::uint64_t seed);

    void restart() override;
    void produce(std::uint64_t beginUs, std::uint64_t endUs, const ControlValues& controls,
                 EventBuffer& events, std::vector<TriggerRecord>& triggers) override;

    // Pixels per second whose coverage the moving shapes change (what the
    // gain is calibrated from).
    double edgePixelRate() const { return edgePixelRate_; }

private:
    struct RowSpan {
        std::int32_t begin = 0;  // covered pixels [begin, end) of one row
        std::int32_t end = 0;
    };

    enum class ShapeKind : std::uint8_t { Bar, Disk };

    struct Shape {
        ShapeKind kind = ShapeKind::Disk;
        bool bright = true;
        // Bar: rotates about (cx, cy).
        double cx = 0, cy = 0, halfLength = 0, halfWidth = 0, omega = 0, angle0 = 0;
        // Disk: starts at (x0, y0), moves at (vx, vy) px/s, bounces.
        double radius = 0, x0 = 0, y0 = 0, vx = 0, vy = 0;
        std::vector<RowSpan> rows;  // coverage at the last step, one per sensor row
        std::int32_t rowBegin = 0;  // rows [rowBegin, rowEnd) may be non-empty
        std::int32_t rowEnd = 0;
    };

    // Pixels of one row whose coverage changed in a step.
    struct Run {
        std::uint16_t y;
        std::uint16_t x0;
        std::uint16_t x1;
        std::uint8_t polarity;
        std::uint32_t repeats;  // events each pixel fires in this step
    };

    struct Rates {
        double gainOn = 0;        // events per changed pixel
        double gainOff = 0;
        double noisePerUs = 0;
        double flickerOnPerUs = 0;  // at the peak of the lamp's change
        double flickerOffPerUs = 0;
    };

    // Where a shape is at one time: worked out once per step, so that the
    // per-row work is a few multiplications.
    struct Pose {
        double cx = 0, cy = 0;
        // Bar: the x offsets from cx where it starts and ends on the row at
        // dy from cy are max(left[i] + leftSlope[i] * dy) and
        // min(right[i] + rightSlope[i] * dy), one line per pair of sides.
        double left[2] = {0, 0}, leftSlope[2] = {0, 0};
        double right[2] = {0, 0}, rightSlope[2] = {0, 0};
        std::int32_t rowBegin = 0;  // rows [rowBegin, rowEnd) may be covered
        std::int32_t rowEnd = 0;
    };

    Rates ratesFor(const ControlValues& controls) const;
    // Moves every shape to `timeUs` and collects the runs of changed pixels.
    void advanceShapes(std::uint64_t timeUs);
    Pose poseAt(const Shape& shape, double seconds) const;
    RowSpan span(const Shape& shape, const Pose& pose, std::int32_t y) const;
    void addDifference(RowSpan from, RowSpan minus, std::uint16_t y, std::uint8_t polarity);
    void step(std::uint64_t beginUs, std::uint64_t endUs, const Rates& rates, EventBuffer& events);
    void emitBackground(std::uint64_t throughUs, EventBuffer& events);

    const std::uint16_t width_;
    const std::uint16_t height_;
    const double eventRate_;
    const std::uint64_t seed_;
    SplitMix64 random_;
    std::vector<Shape> shapes_;
    std::vector<std::uint32_t> lampPixels_;  // x | y << 16
    double edgePixelRate_ = 0;
    std::vector<Run> runs_;  // of the current step, reused

    // Background of the current step: per-microsecond rates and the next
    // microsecond not yet drawn.
    double noisePerUs_ = 0;
    double flickerPerUs_ = 0;
    std::uint8_t flickerPolarity_ = 1;
    std::uint64_t backgroundNextUs_ = 0;
};

}  // namespace quorvel
