#include "cameras/simulated_scene.h"

#include <algorithm>
#include <cmath>

namespace quorvel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEdgeShare = 0.75;
constexpr double kFlickerShare = 0.15;
constexpr double kNoiseShare = 0.10;
// A pixel crossed by a high-contrast edge fires a handful of events; far
// beyond that the edges stop looking like edges, so the rest goes to noise.
constexpr double kMaxGain = 1024.0;

double secondsOf(std::uint64_t timeUs) { return static_cast<double>(timeUs) * 1e-6; }

// Position of a point moving at constant speed between two walls, by
// unfolding the reflections: a triangle wave.
double bounce(double position, double low, double high) {
    if (high <= low) return (low + high) / 2.0;
    const double length = high - low;
    double m = std::fmod(position - low, 2.0 * length);
    if (m < 0) m += 2.0 * length;
    return low + (m <= length ? m : 2.0 * length - m);
}

// Rounds towards +infinity and -infinity; for values already clamped to a
// small range, without a call into the maths library.
std::int32_t ceilToInt(double value) {
    const auto truncated = static_cast<std::int32_t>(value);
    return truncated + (static_cast<double>(truncated) < value ? 1 : 0);
}

std::int32_t floorToInt(double value) {
    const auto truncated = static_cast<std::int32_t>(value);
    return truncated - (static_cast<double>(truncated) > value ? 1 : 0);
}

// Each +`per` of a bias divides a rate by two.
double halving(std::int32_t bias, double per) { return std::exp2(-static_cast<double>(bias) / per); }

}  // namespace

SimulatedScene::SimulatedScene(std::uint16_t width, std::uint16_t height, double eventRate, std::uint64_t seed)
    : width_(std::max<std::uint16_t>(width, 1)),
      height_(std::max<std::uint16_t>(height, 1)),
      eventRate_(std::max(eventRate, 0.0)),
      seed_(seed) {
    const double w = width_, h = height_;
    const double m = std::min(w, h);
    SplitMix64 layout(seed ^ 0x5CE7E5CE7E5CE7E5ull);

    Shape bar;
    bar.kind = ShapeKind::Bar;
    bar.bright = true;
    bar.cx = w / 2.0;
    bar.cy = h / 2.0;
    bar.halfLength = 0.4 * m;
    bar.halfWidth = std::max(0.5, 0.035 * m);
    bar.omega = 2.0 * kPi / 3.0;  // a turn every 3 s
    bar.angle0 = layout.unit() * 2.0 * kPi;
    shapes_.push_back(bar);

    struct DiskSpec {
        double radius, speed;
        bool bright;
    };
    const DiskSpec disks[] = {{0.07, 0.35, true}, {0.09, 0.25, false}, {0.05, 0.5, true}};
    for (const auto& plan : disks) {
        Shape disk;
        disk.kind = ShapeKind::Disk;
        disk.bright = plan.bright;
        disk.radius = std::max(0.5, plan.radius * m);
        disk.x0 = disk.radius + layout.unit() * std::max(0.0, w - 2.0 * disk.radius);
        disk.y0 = disk.radius + layout.unit() * std::max(0.0, h - 2.0 * disk.radius);
        const double heading = layout.unit() * 2.0 * kPi;
        disk.vx = plan.speed * m * std::cos(heading);
        disk.vy = plan.speed * m * std::sin(heading);
        shapes_.push_back(disk);
    }

    for (auto& shape : shapes_) {
        shape.rows.assign(height_, RowSpan{});
        double rate = 0;
        if (shape.kind == ShapeKind::Bar) {
            // Each long side sweeps omega * a^2 per second, each short side
            // omega * b^2.
            rate = 2.0 * shape.omega * (shape.halfLength * shape.halfLength + shape.halfWidth * shape.halfWidth);
        } else {
            // Leading and trailing half each sweep diameter * speed; a disk
            // wedged between two walls does not move along that axis.
            const double vx = w > 2.0 * shape.radius ? shape.vx : 0.0;
            const double vy = h > 2.0 * shape.radius ? shape.vy : 0.0;
            rate = 4.0 * shape.radius * std::hypot(vx, vy);
        }
        edgePixelRate_ += rate;
    }

    // The lamp: a small disk towards the top right corner.
    const double lampX = 0.82 * w, lampY = 0.22 * h, lampR = std::max(0.75, 0.06 * m);
    const auto fromX = static_cast<std::uint32_t>(std::max(0.0, std::floor(lampX - lampR)));
    const auto fromY = static_cast<std::uint32_t>(std::max(0.0, std::floor(lampY - lampR)));
    const auto toX = static_cast<std::uint32_t>(std::min(w, std::ceil(lampX + lampR)));
    const auto toY = static_cast<std::uint32_t>(std::min(h, std::ceil(lampY + lampR)));
    for (std::uint32_t y = fromY; y < toY; ++y) {
        for (std::uint32_t x = fromX; x < toX; ++x) {
            if (std::hypot(x + 0.5 - lampX, y + 0.5 - lampY) <= lampR) lampPixels_.push_back(x | (y << 16));
        }
    }
    if (lampPixels_.empty()) {
        const auto x = std::min<std::uint32_t>(static_cast<std::uint32_t>(lampX), width_ - 1u);
        const auto y = std::min<std::uint32_t>(static_cast<std::uint32_t>(lampY), height_ - 1u);
        lampPixels_.push_back(x | (y << 16));
    }
    runs_.reserve(shapes_.size() * height_ * 4u);
    restart();
}

void SimulatedScene::restart() {
    random_ = SplitMix64(seed_);
    for (auto& shape : shapes_) {
        std::fill(shape.rows.begin(), shape.rows.end(), RowSpan{});
        const Pose pose = poseAt(shape, 0.0);
        shape.rowBegin = pose.rowBegin;
        shape.rowEnd = pose.rowEnd;
        for (std::int32_t y = pose.rowBegin; y < pose.rowEnd; ++y) shape.rows[y] = span(shape, pose, y);
    }
    backgroundNextUs_ = 0;
}

SimulatedScene::Rates SimulatedScene::ratesFor(const ControlValues& controls) const {
    const double on = halving(controls.biases.diffOn, 40.0);
    const double off = halving(controls.biases.diffOff, 40.0);
    const double noise = std::exp2(controls.biases.fo / 30.0) * halving(controls.biases.hpf, 40.0);

    const double edgeRate = kEdgeShare * eventRate_;
    const double gain = edgePixelRate_ > 0 ? std::min(kMaxGain, edgeRate / edgePixelRate_) : 0.0;
    const double edgeLeftover = edgeRate - gain * edgePixelRate_;

    Rates rates;
    rates.gainOn = gain * on;
    rates.gainOff = gain * off;
    rates.noisePerUs = (kNoiseShare * eventRate_ + edgeLeftover) * noise * 1e-6;
    // |cos| averages 2/pi over a period: the peak is pi/2 times the mean.
    const double flickerPeak = kFlickerShare * eventRate_ * 1e-6 * kPi / 2.0;
    rates.flickerOnPerUs = flickerPeak * on;
    rates.flickerOffPerUs = flickerPeak * off;

    const FlickerFilter& filter = controls.antiFlicker;
    const bool inBand = filter.covers(kFlickerHz);
    if (filter.mode == FlickerFilterMode::BandStop && inBand) {
        rates.flickerOnPerUs = rates.flickerOffPerUs = 0;
    } else if (filter.mode == FlickerFilterMode::BandPass) {
        rates.gainOn = rates.gainOff = rates.noisePerUs = 0;
        if (!inBand) rates.flickerOnPerUs = rates.flickerOffPerUs = 0;
    }
    return rates;
}

SimulatedScene::Pose SimulatedScene::poseAt(const Shape& shape, double seconds) const {
    Pose pose;
    double extent = 0;
    if (shape.kind == ShapeKind::Bar) {
        const double angle = std::fmod(shape.angle0 + shape.omega * seconds, 2.0 * kPi);
        const double c = std::cos(angle), s = std::sin(angle);
        pose.cx = shape.cx;
        pose.cy = shape.cy;
        extent = shape.halfLength * std::fabs(s) + shape.halfWidth * std::fabs(c);
        // A point at offset (dx, dy) is inside when |dx c + dy s| <= a and
        // |-dx s + dy c| <= b: each a band of dx whose ends move linearly
        // with dy. A coefficient near zero is kept tiny but non-zero, which
        // makes its band unbounded or empty, as the limit is.
        auto band = [&](int i, double k, double halfBand, double slope) {
            if (std::fabs(k) < 1e-9) k = k < 0 ? -1e-9 : 1e-9;
            // k dx in [-halfBand + slope dy, halfBand + slope dy]
            const double lowOffset = -halfBand / k, highOffset = halfBand / k, along = slope / k;
            pose.left[i] = std::min(lowOffset, highOffset);
            pose.right[i] = std::max(lowOffset, highOffset);
            pose.leftSlope[i] = pose.rightSlope[i] = along;
        };
        band(0, c, shape.halfLength, -s);
        band(1, -s, shape.halfWidth, -c);
    } else {
        pose.cx = bounce(shape.x0 + shape.vx * seconds, shape.radius, width_ - shape.radius);
        pose.cy = bounce(shape.y0 + shape.vy * seconds, shape.radius, height_ - shape.radius);
        extent = shape.radius;
    }
    const auto rows = static_cast<std::int32_t>(height_);
    pose.rowBegin = std::clamp(static_cast<std::int32_t>(std::floor(pose.cy - extent - 1.0)), 0, rows);
    pose.rowEnd = std::clamp(static_cast<std::int32_t>(std::ceil(pose.cy + extent + 1.0)), pose.rowBegin, rows);
    return pose;
}

SimulatedScene::RowSpan SimulatedScene::span(const Shape& shape, const Pose& pose, std::int32_t y) const {
    const double dy = y + 0.5 - pose.cy;
    double left = 0, right = -1;
    if (shape.kind == ShapeKind::Bar) {
        left = std::max(pose.left[0] + pose.leftSlope[0] * dy, pose.left[1] + pose.leftSlope[1] * dy);
        right = std::min(pose.right[0] + pose.rightSlope[0] * dy, pose.right[1] + pose.rightSlope[1] * dy);
    } else if (std::fabs(dy) < shape.radius) {
        right = std::sqrt(shape.radius * shape.radius - dy * dy);
        left = -right;
    }
    if (left > right) return {};
    // Pixels whose centres lie inside.
    const double limit = static_cast<double>(width_) + 1.0;
    RowSpan out;
    out.begin = std::max(0, ceilToInt(std::clamp(pose.cx + left - 0.5, -1.0, limit)));
    out.end = std::min<std::int32_t>(width_, floorToInt(std::clamp(pose.cx + right - 0.5, -1.0, limit)) + 1);
    if (out.end <= out.begin) return {};
    return out;
}

void SimulatedScene::addDifference(RowSpan from, RowSpan minus, std::uint16_t y, std::uint8_t polarity) {
    if (from.end <= from.begin) return;
    auto add = [&](std::int32_t x0, std::int32_t x1) {
        if (x1 > x0) {
            runs_.push_back({y, static_cast<std::uint16_t>(x0), static_cast<std::uint16_t>(x1), polarity, 0});
        }
    };
    if (minus.end <= minus.begin || minus.end <= from.begin || minus.begin >= from.end) {
        add(from.begin, from.end);
        return;
    }
    add(from.begin, std::min(from.end, minus.begin));
    add(std::max(from.begin, minus.end), from.end);
}

void SimulatedScene::advanceShapes(std::uint64_t timeUs) {
    const double seconds = secondsOf(timeUs);
    runs_.clear();
    for (auto& shape : shapes_) {
        const Pose pose = poseAt(shape, seconds);
        const std::int32_t first = std::min(pose.rowBegin, shape.rowBegin);
        const std::int32_t last = std::max(pose.rowEnd, shape.rowEnd);
        const std::uint8_t arriving = shape.bright ? 1 : 0;
        for (std::int32_t y = first; y < last; ++y) {
            const RowSpan now = (y >= pose.rowBegin && y < pose.rowEnd) ? span(shape, pose, y) : RowSpan{};
            const RowSpan before = shape.rows[y];
            if (now.begin != before.begin || now.end != before.end) {
                const auto row = static_cast<std::uint16_t>(y);
                addDifference(now, before, row, arriving);
                addDifference(before, now, row, static_cast<std::uint8_t>(1 - arriving));
                shape.rows[y] = now;
            }
        }
        shape.rowBegin = pose.rowBegin;
        shape.rowEnd = pose.rowEnd;
    }
}

void SimulatedScene::emitBackground(std::uint64_t throughUs, EventBuffer& events) {
    if (noisePerUs_ <= 0 && flickerPerUs_ <= 0) {
        backgroundNextUs_ = std::max(backgroundNextUs_, throughUs + 1);
        return;
    }
    const auto lampCount = static_cast<std::uint32_t>(lampPixels_.size());
    for (; backgroundNextUs_ <= throughUs; ++backgroundNextUs_) {
        // One draw dithers both counts: 32 bits each.
        const std::uint64_t dither = random_.next();
        const auto noise = static_cast<std::uint32_t>(
            noisePerUs_ + static_cast<double>(dither & 0xFFFFFFFFu) * (1.0 / 4294967296.0));
        const auto flicker =
            static_cast<std::uint32_t>(flickerPerUs_ + static_cast<double>(dither >> 32) * (1.0 / 4294967296.0));
        for (std::uint32_t i = 0; i < noise; ++i) {
            const std::uint64_t bits = random_.next();
            events.push(backgroundNextUs_, static_cast<std::uint16_t>(SplitMix64::scale24(bits, width_)),
                        static_cast<std::uint16_t>(SplitMix64::scale24(bits >> 24, height_)),
                        static_cast<std::uint8_t>(bits >> 63));
        }
        for (std::uint32_t i = 0; i < flicker; ++i) {
            const std::uint32_t pixel = lampPixels_[SplitMix64::scale24(random_.next(), lampCount)];
            events.push(backgroundNextUs_, static_cast<std::uint16_t>(pixel & 0xFFFF),
                        static_cast<std::uint16_t>(pixel >> 16), flickerPolarity_);
        }
    }
}

void SimulatedScene::step(std::uint64_t beginUs, std::uint64_t endUs, const Rates& rates, EventBuffer& events) {
    advanceShapes(endUs);

    // The lamp's brightness goes as sin(2 pi f t): it rises (ON) while the
    // cosine is positive, and fires in proportion to how fast it changes.
    const double phase = std::cos(2.0 * kPi * kFlickerHz * secondsOf((beginUs + endUs) / 2));
    flickerPolarity_ = phase >= 0 ? 1 : 0;
    flickerPerUs_ = std::fabs(phase) * (phase >= 0 ? rates.flickerOnPerUs : rates.flickerOffPerUs);
    noisePerUs_ = rates.noisePerUs;

    std::uint32_t passes = 0;
    for (auto& run : runs_) {
        const double gain = run.polarity ? rates.gainOn : rates.gainOff;
        const double whole = std::floor(gain);
        run.repeats = static_cast<std::uint32_t>(whole) + (random_.unit() < gain - whole ? 1u : 0u);
        passes = std::max(passes, run.repeats);
    }

    // Pass j fires every run that has a j-th event, all at one time: the
    // passes are spread evenly over the step, and the background is drawn
    // up to each pass first, so the batch stays in time order.
    const std::uint64_t length = endUs - beginUs;
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        const std::uint64_t time = beginUs + (pass * length) / passes;
        emitBackground(time, events);
        for (const auto& run : runs_) {
            if (run.repeats <= pass) continue;
            EventRecord* out = events.extend(run.x1 - run.x0);
            for (std::uint32_t x = run.x0; x < run.x1; ++x) {
                EventRecord event;
                event.timestampUs = time;
                event.x = static_cast<std::uint16_t>(x);
                event.y = run.y;
                event.polarity = run.polarity;
                *out++ = event;
            }
        }
    }
    emitBackground(endUs - 1, events);
}

void SimulatedScene::produce(std::uint64_t beginUs, std::uint64_t endUs, const ControlValues& controls,
                             EventBuffer& events, std::vector<TriggerRecord>&) {
    const Rates rates = ratesFor(controls);
    backgroundNextUs_ = std::max(backgroundNextUs_, beginUs);
    for (std::uint64_t stepBegin = beginUs; stepBegin < endUs;) {
        const std::uint64_t stepEnd = std::min(endUs, (stepBegin / kStepUs + 1) * kStepUs);
        step(stepBegin, stepEnd, rates, events);
        stepBegin = stepEnd;
    }
}

}  // namespace quorvel
