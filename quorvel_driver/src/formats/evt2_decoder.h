// Evt2Decoder: turns EVT 2.0 words into events and triggers pushed into a
// sink (sink interface in evt3_decoder.h).
//
// What the decoder trusts (everything else is dropped, decoding goes on):
// - no event or trigger before the first TIME_HIGH;
// - no event outside the sensor announced by the header;
// - the time base (TIME_HIGH) never decreases; a small decrease, or a jump
//   forward beyond kMaxPlausibleStep, is believed only once confirmed (see
//   evt2_format.h), and events are dropped until then. A decrease by more
//   than half the 28-bit range is the counter wrapping: a forward step.
// Within one TIME_HIGH the six low time bits of each event may go back and
// forth, so event times are in order only to within 64 us.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/evt2_format.h"
#include "formats/jump_confirmation.h"

namespace quorvel {

struct Evt2State {
    std::uint64_t timeBase = 0;  // time high << 6, wraps included
    JumpConfirmation jump;       // candidates: TIME_HIGH values
    bool haveTime = false;
    bool timeOk = false;  // events of this TIME_HIGH are believed
};

class Evt2Decoder {
public:
    using State = Evt2State;
    static constexpr bool kTimeOrdered = false;
    static constexpr bool kStopsEarly = true;

    Evt2Decoder(unsigned width, unsigned height) : width_(width), height_(height) {}

    // Whether events before `time` may still follow from state `s`: the
    // events of the current TIME_HIGH lie within 64 us of its base.
    static bool mayYieldBefore(const Evt2State& s, std::uint64_t time) { return !s.haveTime || s.timeBase + 63 < time; }

    // Decodes the whole words of data[0, size). Returns the bytes consumed:
    // all whole words, or fewer when it stopped early (and set sink.stopped)
    // right after a believed TIME_HIGH with timeBase + 63 >= sink.skipUntil
    // (the next events may be at or past it) or timeBase >= sink.stopAt (no
    // later event is before it). A cut-off last word is never consumed.
    template <class Sink>
    std::size_t decode(const std::uint8_t* data, std::size_t size, Evt2State& s, Sink& sink,
                       bool /*endOfData*/ = true) const {
        const std::size_t words = size / 4;
        for (std::size_t i = 0; i < words; ++i) {
            const std::uint8_t* b = data + 4 * i;
            const std::uint32_t w = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                                    (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
            const unsigned type = w >> 28;
            if (type <= 1) {
                const std::uint32_t x = (w >> 11) & 0x7FFu;
                const std::uint32_t y = w & 0x7FFu;
                if (s.timeOk && x < width_ && y < height_) {
                    sink.event(s.timeBase | ((w >> 22) & 0x3Fu), static_cast<std::uint16_t>(x),
                               static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(type));
                }
            } else if (type == static_cast<unsigned>(evt2::WordType::TimeHigh)) {
                timeHigh(s, w & evt2::kTimeHighMask);
                if (s.timeOk && (s.timeBase + 63 >= sink.skipUntil || s.timeBase >= sink.stopAt)) {
                    sink.stopped = true;
                    return 4 * (i + 1);
                }
            } else if (type == static_cast<unsigned>(evt2::WordType::ExtTrigger)) {
                if (s.timeOk) {
                    sink.trigger(s.timeBase | ((w >> 22) & 0x3Fu), static_cast<std::uint8_t>((w >> 8) & 0x1Fu),
                                 static_cast<std::uint8_t>(w & 1u));
                }
            }
        }
        return 4 * words;
    }

private:
    static void timeHigh(Evt2State& s, std::uint32_t high) {
        if (!s.haveTime) {
            s.haveTime = true;
            s.timeBase = static_cast<std::uint64_t>(high) << evt2::kTimeLowBits;
        } else {
            const auto current = static_cast<std::uint32_t>(s.timeBase >> evt2::kTimeLowBits) & evt2::kTimeHighMask;
            const std::uint32_t step = (high - current) & evt2::kTimeHighMask;
            if (step <= evt2::kMaxPlausibleStep) {
                s.jump.clear();
                s.timeBase += static_cast<std::uint64_t>(step) << evt2::kTimeLowBits;
            } else {
                const auto previous = static_cast<std::uint32_t>(s.jump.candidate);
                const bool agrees = ((high - previous) & evt2::kTimeHighMask) <= evt2::kMaxPlausibleStep;
                if (s.jump.offer(high, agrees, evt2::kJumpConfirmations)) {
                    s.timeBase += static_cast<std::uint64_t>(step) << evt2::kTimeLowBits;
                }
            }
        }
        s.timeOk = !s.jump.pending();
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
