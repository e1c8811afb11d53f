#include "playback/playback_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel_native {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

TEST(PlaybackArithmetic, AdvanceRoundsHalvesAwayFromZeroAndKeepsSpeedInBounds) {
    const struct {
        double speed;
        std::uint64_t advanceUs;
    } cases[] = {
        {1.0, 33333},     {0.5, 16667},  // 16666.5 rounds up
        {2.0, 66666},     {10.0, 333330}, {100.0, 3333300},
        {250.0, 3333300}, {0.00001, 1},  // 0.33333 rounds to 0, raised to 1
        {0.0, 1},         {-3.0, 1},      {std::nan(""), 3333300},
        {std::numeric_limits<double>::infinity(), 3333300},
    };
    for (const auto& c : cases) EXPECT_EQ(playbackAdvanceUs(c.speed), c.advanceUs) << c.speed;
}

TEST(PlaybackArithmetic, SpeedClampTakesNaNAsTheUpperBound) {
    EXPECT_EQ(clampPlaybackSpeed(0.0), 0.00001);
    EXPECT_EQ(clampPlaybackSpeed(-1.0), 0.00001);
    EXPECT_EQ(clampPlaybackSpeed(-std::numeric_limits<double>::infinity()), 0.00001);
    EXPECT_EQ(clampPlaybackSpeed(250.0), 100.0);
    EXPECT_EQ(clampPlaybackSpeed(100.0), 100.0);
    EXPECT_EQ(clampPlaybackSpeed(std::nan("")), 100.0);
    EXPECT_EQ(clampPlaybackSpeed(0.75), 0.75);
}

TEST(PlaybackArithmetic, WindowIsTheSmallerOfRequestedAndAdaptiveEachClamped) {
    EXPECT_EQ(clampPlaybackWindowUs(0), 1u);
    EXPECT_EQ(clampPlaybackWindowUs(7500000), 5000000u);
    EXPECT_EQ(clampPlaybackWindowUs(kMax64), 5000000u);
    EXPECT_EQ(playbackWindowUs(33333, 33333), 33333u);
    EXPECT_EQ(playbackWindowUs(33333, 18889), 18889u);
    EXPECT_EQ(playbackWindowUs(1000, 33333), 1000u);
    EXPECT_EQ(playbackWindowUs(0, 0), 1u);
    EXPECT_EQ(playbackWindowUs(kMax64, 9000000), 5000000u);
}

TEST(PlaybackArithmetic, TimestampsAreClampedToTheFileUnlessItRunsFromZeroToZero) {
    EXPECT_EQ(clampToPlaybackFile(10, 100, 200), 100u);
    EXPECT_EQ(clampToPlaybackFile(150, 100, 200), 150u);
    EXPECT_EQ(clampToPlaybackFile(kMax64, 100, 200), 200u);
    EXPECT_EQ(clampToPlaybackFile(123456, 0, 0), 123456u);
    EXPECT_EQ(clampToPlaybackFile(123456, 0, 1000), 1000u);
    EXPECT_EQ(clampToPlaybackFile(3, 7, 7), 7u);
}

TEST(PlaybackArithmetic, SeekBelowTheStartIsAnOffsetAnyOtherPositionIsAbsolute) {
    const struct {
        std::uint64_t position, start, end, target;
    } cases[] = {
        {1000, 5000000, 9000000, 5001000},
        {0, 5000000, 9000000, 5000000},
        {4999999, 5000000, 9000000, 9000000},  // an offset that runs past the end
        {6000000, 5000000, 9000000, 6000000},
        {9500000, 5000000, 9000000, 9000000},
        {kMax64, 5000000, 9000000, 9000000},
        {1000, 5000000, 5000000, 5000000},  // no duration: clamped, not offset
        {1000, 0, 0, 1000},
        {5, kMax64 - 1, kMax64, kMax64},  // the offset saturates instead of wrapping
    };
    for (const auto& c : cases) {
        EXPECT_EQ(playbackSeekTargetUs(c.position, c.start, c.end), c.target)
            << c.position << " in " << c.start << ".." << c.end;
    }
}

TEST(PlaybackArithmetic, AdaptiveWindowFollowsASlowRenderQuicklyAndRecoversSlowly) {
    // A 33333 µs slice that took 100000 µs: candidate 11110.89, and
    // 33333 + (11110.89 - 33333) * 0.65 = 18888.63.
    EXPECT_EQ(adaptPlaybackWindowUs(33333, 33333, 33333, 100000), 18889u);
    // The next slow frame shrinks further from there.
    EXPECT_EQ(adaptPlaybackWindowUs(33333, 18889, 18889, 100000), 10704u);
    // A fast render grows back by a fifth of the gap, never above the
    // requested window.
    EXPECT_EQ(adaptPlaybackWindowUs(33333, 18889, 18889, 1000), 21778u);
    EXPECT_EQ(adaptPlaybackWindowUs(33333, 33333, 33333, 1), 33333u);
    // Within budget, the window stays at the requested one.
    EXPECT_EQ(adaptPlaybackWindowUs(33333, 33333, 33333, 8000), 33333u);
    // An adaptive window above the requested one starts from the requested.
    EXPECT_EQ(adaptPlaybackWindowUs(1000, 33333, 1000, 100), 1000u);
    // A requested window of 1, or an empty slice, resets to the requested.
    EXPECT_EQ(adaptPlaybackWindowUs(1, 500, 1, 100000), 1u);
    EXPECT_EQ(adaptPlaybackWindowUs(33333, 500, 0, 100000), 33333u);
    // The target never drops below 1, however slow the render.
    EXPECT_EQ(adaptPlaybackWindowUs(33333, 1, 1, 5000000000ull), 1u);
    // A render time of 0 counts as 1.
    EXPECT_EQ(adaptPlaybackWindowUs(33333, 33333, 33333, 0), 33333u);
    // Requests beyond the limits are clamped first.
    EXPECT_EQ(adaptPlaybackWindowUs(9000000, 9000000, 5000000, 33333), 5000000u);
}

TEST(PlaybackArithmetic, RatesCountFourBytesPerEventInMebibytesPerSecond) {
    EXPECT_EQ(playbackEventsMeps(33333, 33333), 1.0);
    EXPECT_EQ(playbackBandwidthMbps(33333, 33333), 3.814697265625);
    EXPECT_EQ(playbackEventsMeps(0, 33333), 0.0);
    EXPECT_EQ(playbackBandwidthMbps(0, 33333), 0.0);
    EXPECT_EQ(playbackEventsMeps(50000, 100000), 0.5);
    // A period of 0 counts as 1 µs.
    EXPECT_EQ(playbackEventsMeps(7, 0), 7.0);
}

TEST(PlaybackArithmetic, ProgressRunsFromZeroToExactlyOne) {
    EXPECT_EQ(playbackProgress(0, 0, 0), 0.0);
    EXPECT_EQ(playbackProgress(7, 7, 7), 0.0);
    EXPECT_EQ(playbackProgress(100, 100, 200), 0.0);
    EXPECT_EQ(playbackProgress(50, 100, 200), 0.0);
    EXPECT_EQ(playbackProgress(150, 100, 200), 0.5);
    EXPECT_EQ(playbackProgress(200, 100, 200), 1.0);
    EXPECT_EQ(playbackProgress(300, 100, 200), 1.0);
}

}  // namespace
}  // namespace quorvel_native
