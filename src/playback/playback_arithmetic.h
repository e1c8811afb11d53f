// The pure arithmetic of playback: how far a frame advances, which window it
// draws, the clamps of the control commands, the adaptation of the window to
// the measured render time, and the rates and progress of the status. Kept
// apart from the session so that it can be tested and reasoned about without
// a reader, a thread or a JavaScript host.
//
// Every time here is in microseconds of file time unless it ends in Ns.
// Every function is pure and may be called from any thread.
#pragma once

#include <cstdint>

namespace quorvel_native {

// File time one frame advances at speed 1, the default window, the render
// budget of one frame, and the smallest frame period.
inline constexpr std::uint64_t kPlaybackFramePeriodUs = 33333;
// Wall-clock period of the worker's iterations.
inline constexpr std::int64_t kPlaybackIterationNs = 33333000;
inline constexpr double kMinPlaybackSpeed = 0.00001;
inline constexpr double kMaxPlaybackSpeed = 100.0;
inline constexpr std::uint64_t kMinPlaybackWindowUs = 1;
inline constexpr std::uint64_t kMaxPlaybackWindowUs = 5000000;

// The speed as setPlaybackSpeed stores it: 100 or more, and NaN, give 100;
// then raised to at least 0.00001.
double clampPlaybackSpeed(double speed);

// A window length kept to 1..5000000.
std::uint64_t clampPlaybackWindowUs(std::uint64_t windowUs);

// File time one frame moves on: the clamped speed times 33333, rounded half
// away from zero, at least 1 (speed 0.5 gives 16667).
std::uint64_t playbackAdvanceUs(double speed);

// The window a render draws: the smaller of the requested and the adaptive
// window, each clamped to 1..5000000.
std::uint64_t playbackWindowUs(std::uint64_t accumulationUs, std::uint64_t adaptiveWindowUs);

// `timestampUs` raised to `startUs` and lowered to `endUs`; a file whose
// start and end are both 0 leaves timestamps as they are.
std::uint64_t clampToPlaybackFile(std::uint64_t timestampUs, std::uint64_t startUs,
                                  std::uint64_t endUs);

// Where a seek to `positionUs` lands: below the file's start a position is an
// offset from the start (when the file has a duration), otherwise an absolute
// timestamp; the result is clamped to the file. Saturates instead of wrapping.
std::uint64_t playbackSeekTargetUs(std::uint64_t positionUs, std::uint64_t startUs,
                                   std::uint64_t endUs);

// The next adaptive window after a frame whose slice of `sliceUs` took
// `renderUs` (at least 1) to draw: it moves towards the window that would fit
// the 33333 µs budget, quickly when shrinking (0.65), slowly when growing
// (0.2), and never above the requested window.
std::uint64_t adaptPlaybackWindowUs(std::uint64_t accumulationUs, std::uint64_t adaptiveWindowUs,
                                    std::uint64_t sliceUs, std::uint64_t renderUs);

// Rates of the published frame, whose events were drawn in one frame period
// of `framePeriodUs` (at least 1 is used): millions of events per second, and
// 2^20 bytes per second counting 4 bytes per event.
double playbackEventsMeps(std::uint64_t eventCount, std::uint64_t framePeriodUs);
double playbackBandwidthMbps(std::uint64_t eventCount, std::uint64_t framePeriodUs);

// How far `currentUs` lies into the file, 0..1; 0 for a file without a
// duration or before its start.
double playbackProgress(std::uint64_t currentUs, std::uint64_t startUs, std::uint64_t endUs);

}  // namespace quorvel_native
