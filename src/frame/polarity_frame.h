// The frame format "luma8-polarity": width x height bytes, row-major, the
// pixel (x, y) at byte y * width + x. 0 = no event in the frame's window,
// 2 = the last event there had polarity 1, 1 = it had polarity 0.
//
// Live and playback read the polarity byte differently, so each has its own
// drawing rule. Both skip events outside the frame; a later event at a pixel
// overwrites an earlier one. They touch only the bytes they are given: the
// caller holds whatever lock guards the frame.
#pragma once

#include <cstdint>

#include "quorvel/records.h"

namespace quorvel_native {

inline constexpr const char* kPolarityFrameFormat = "luma8-polarity";
inline constexpr std::uint8_t kPixelPolarityOn = 2;
inline constexpr std::uint8_t kPixelPolarityOff = 1;

// Live rule: polarity 1 draws 2, every other value draws 1.
void drawLiveEvents(std::uint8_t* frame, std::uint16_t width, std::uint16_t height,
                    const quorvel::EventRecord* first, const quorvel::EventRecord* last);

// Playback rule: any non-zero polarity draws 2, zero draws 1.
void drawPlaybackEvents(std::uint8_t* frame, std::uint16_t width, std::uint16_t height,
                        const quorvel::EventRecord* first, const quorvel::EventRecord* last);

}  // namespace quorvel_native
