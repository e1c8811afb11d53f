/*
 * Turns speed, window lengths and measured render times into the numbers that playback frames and
 * the status need. Speeds and window lengths are clamped again inside the calculations that use
 * them, so a raw value gives the same result as one already clamped. Unsigned subtractions come
 * after a comparison that rules out wrapping, and divisors are raised to at least 1 or known to be
 * positive.
 */
#include "playback/playback_arithmetic.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel_native {

namespace {
// Factors of the window adaptation: follow a slow render quickly, recover
// towards the requested window slowly.
constexpr double kShrinkFactor = 0.65;
constexpr double kGrowFactor = 0.2;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    // Compares b with the room left above a, because a + b would already have wrapped by the time
    // it could be tested.
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                              : a + b;
}
}  // namespace

double clampPlaybackSpeed(double speed) {
    // Written so that NaN takes the upper bound, as the comparison fails.
    if (!(speed < kMaxPlaybackSpeed)) return kMaxPlaybackSpeed;
    return std::max(speed, kMinPlaybackSpeed);
}

std::uint64_t clampPlaybackWindowUs(std::uint64_t windowUs) {
    return std::clamp(windowUs, kMinPlaybackWindowUs, kMaxPlaybackWindowUs);
}

std::uint64_t playbackAdvanceUs(double speed) {
    // std::round rounds halves away from zero; the product is at most
    // 3333300, so the conversion is exact and in range.
    const double advance = std::round(clampPlaybackSpeed(speed) * static_cast<double>(kPlaybackFramePeriodUs));
    // At the lowest speed the product is about 0.33 and rounds to 0; the floor of 1 keeps playback
    // moving.
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(advance), 1);
}

std::uint64_t playbackWindowUs(std::uint64_t accumulationUs, std::uint64_t adaptiveWindowUs) {
    return std::min(clampPlaybackWindowUs(accumulationUs), clampPlaybackWindowUs(adaptiveWindowUs));
}

std::uint64_t clampToPlaybackFile(std::uint64_t timestampUs, std::uint64_t startUs, std::uint64_t endUs) {
    // Without this exit the clamp below would turn every timestamp into 0.
    if (startUs == 0 && endUs == 0) return timestampUs;
    // std::clamp needs its upper bound not below its lower one, so an end before the start counts
    // as the start.
    return std::clamp(timestampUs, startUs, std::max(startUs, endUs));
}

std::uint64_t playbackSeekTargetUs(std::uint64_t positionUs, std::uint64_t startUs, std::uint64_t endUs) {
    // With a file from 1000000 to 5000000, position 250000 becomes 1250000, while 2000000 is
    // already absolute and stays.
    if (endUs > startUs && positionUs < startUs) positionUs = saturatingAdd(positionUs, startUs);
    return clampToPlaybackFile(positionUs, startUs, endUs);
}

std::uint64_t adaptPlaybackWindowUs(std::uint64_t accumulationUs, std::uint64_t adaptiveWindowUs,
                                    std::uint64_t sliceUs, std::uint64_t renderUs) {
    const std::uint64_t requested = clampPlaybackWindowUs(accumulationUs);
    // A window of 1 cannot shrink, and an empty slice says nothing about render cost.
    if (requested == 1 || sliceUs == 0) return requested;
    const double budget = static_cast<double>(kPlaybackFramePeriodUs);
    const double candidate =
        static_cast<double>(sliceUs) * budget / static_cast<double>(std::max<std::uint64_t>(renderUs, 1));
    const double target = std::clamp(candidate, 1.0, static_cast<double>(requested));
    const double current = static_cast<double>(std::min(clampPlaybackWindowUs(adaptiveWindowUs), requested));
    // With 33333 requested and current, a 33333 slice drawn in 66666 gives target 16666.5 and next
    // window 22500. Growing from 10000 towards 20000 gives only 12000.
    const double factor = current > target ? kShrinkFactor : kGrowFactor;
    // Between 1 and `requested` (at most 5000000), so the conversion is exact.
    const double next = std::round(current + (target - current) * factor);
    return std::clamp(static_cast<std::uint64_t>(std::max(next, 1.0)), std::uint64_t{1}, requested);
}

double playbackEventsMeps(std::uint64_t eventCount, std::uint64_t framePeriodUs) {
    const double period = static_cast<double>(std::max<std::uint64_t>(framePeriodUs, 1));
    // Events per microsecond equal millions of events per second, so no scaling is needed.
    return static_cast<double>(eventCount) / period;
}

double playbackBandwidthMbps(std::uint64_t eventCount, std::uint64_t framePeriodUs) {
    const double period = static_cast<double>(std::max<std::uint64_t>(framePeriodUs, 1));
    constexpr double kPerKibi = 1.0 / 1024.0;
    // 33333 events in 33333 µs are 4000000 bytes per second, about 3.81 here.
    return static_cast<double>(eventCount) * 4.0 * 1000000.0 / period * kPerKibi * kPerKibi;
}

double playbackProgress(std::uint64_t currentUs, std::uint64_t startUs, std::uint64_t endUs) {
    // Protects both the unsigned subtractions and the division below; a position past the end is
    // then clamped to 1.
    if (!(endUs > startUs && currentUs > startUs)) return 0.0;
    const double progress = static_cast<double>(currentUs - startUs) / static_cast<double>(endUs - startUs);
    return std::clamp(progress, 0.0, 1.0);
}

}  // namespace quorvel_native
