// Evt2Decoder: turns EVT 2.0 words into events and triggers pushed into a
// sink (sink interface in event_sink.h).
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
#include <cstring>

#include "formats/evt2_format.h"
#include "formats/event_sink.h"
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
    std::size_t decode(const std::uint8_t* data, std::size_t size, Evt2State& state, Sink& sink,
                       bool /*endOfData*/ = true) const {
        // A local state stays in registers; the caller's is written once.
        Evt2State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        const std::size_t words = size / 4;
        std::size_t i = 0;
        while (i < words) {
            // The events under one TIME_HIGH: an inner loop of its own, so
            // that the rare words do not crowd its registers.
            if (s.timeOk) {
                const std::uint64_t base = s.timeBase;
                for (; i < words; ++i) {
                    const std::uint32_t w = load32(data + 4 * i);
                    if (w >= kFirstNonEventWord) break;
                    const std::uint32_t x = (w >> 11) & 0x7FFu;
                    const std::uint32_t y = w & 0x7FFu;
                    if (x < width_ && y < height_) {
                        cursor = sink.event(cursor, base | ((w >> 22) & 0x3Fu), static_cast<std::uint16_t>(x),
                                            static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(w >> 28));
                    }
                }
            } else {
                while (i < words && load32(data + 4 * i) < kFirstNonEventWord) ++i;
            }
            if (i == words) break;
            const std::uint32_t w = load32(data + 4 * i++);
            const unsigned type = w >> 28;
            if (type == static_cast<unsigned>(evt2::WordType::TimeHigh)) {
                timeHigh(s, w & evt2::kTimeHighMask);
                if (s.timeOk && (s.timeBase + 63 >= sink.skipUntil || s.timeBase >= sink.stopAt)) {
                    sink.stopped = true;
                    break;
                }
            } else if (type == static_cast<unsigned>(evt2::WordType::ExtTrigger)) {
                if (s.timeOk) {
                    sink.trigger(s.timeBase | ((w >> 22) & 0x3Fu), static_cast<std::uint8_t>((w >> 8) & 0x1Fu),
                                 static_cast<std::uint8_t>(w & 1u));
                }
            }
        }
        state = s;
        sink.settle(cursor);
        return 4 * i;
    }

private:
    // CD_OFF and CD_ON are the types 0 and 1: every smaller word is an event.
    static constexpr std::uint32_t kFirstNonEventWord = 0x20000000u;

    static std::uint32_t load32(const std::uint8_t* b) {
        std::uint32_t w;
        std::memcpy(&w, b, 4);  // little-endian, as event_sink.h requires of the machine
        return w;
    }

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
