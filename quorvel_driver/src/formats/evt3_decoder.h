// Evt3Decoder: turns EVT 3.0 words into events and triggers pushed into a
// sink, so that one decoder serves counting, indexing and materialising.
//
// The decoder's whole memory is an Evt3State, so a checkpoint for random
// access is a copy of the state plus the byte offset of the next word.
//
// What the decoder trusts (everything else is dropped, decoding goes on):
// - no event before the first TIME_HIGH (its time is unknown) nor before the
//   first ADDR_Y (its row is unknown); no vector before a VECT_BASE_X;
// - no event outside the sensor announced by the header (x < width,
//   y < height; both at most 2048, so x never passes 2047);
// - event times never decrease: a TIME_HIGH below the current one, or a
//   TIME_LOW that would go back, drops events until time is back at or past
//   the latest time at which events were allowed (the "floor");
// - a TIME_HIGH that moves the time base by more than a plausible step is
//   believed only once confirmed (see kMaxPlausibleStep in evt3_format.h);
//   until then events are dropped. This bounds the span that any bytes can
//   make the reader believe.
// A TIME_HIGH that moves the base sets time low to 0, so that the events that
// follow it before any TIME_LOW are stamped at the new base, not past it.
//
// Sink interface (all inline, called in file order):
//   void event(uint64_t t, uint16_t x, uint16_t y, uint8_t polarity);
//   void vector(uint64_t t, uint16_t y, uint8_t polarity, uint32_t baseX,
//               uint32_t mask);   // mask != 0, bit i = event at baseX + i,
//                                 // every such x inside the sensor
//   void trigger(uint64_t t, uint8_t channel, uint8_t value);
//   uint64_t skipUntil, stopAt;   // see decode()
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/evt3_format.h"
#include "formats/jump_confirmation.h"

namespace quorvel {

struct Evt3State {
    std::uint64_t timeBase = 0;  // (wraps << 24) | (time high << 12)
    std::uint64_t time = 0;      // timeBase | time low: the time of the next event
    std::uint64_t floor = 0;     // latest time at which events were allowed; never decreases
    std::uint32_t baseX = kNoBaseX;
    std::uint16_t timeLow = 0;
    std::uint16_t y = 0;
    JumpConfirmation jump;  // candidates: TIME_HIGH values
    std::uint8_t vectorPolarity = 0;
    bool haveTime = false;
    bool timeOk = false;  // events at `time` are believed
    bool yOk = false;     // y is known and inside the sensor
    bool canEmit = false;  // timeOk && yOk

    // A base x from which no vector bit reaches the sensor: vectors before the
    // first VECT_BASE_X fall outside without a test of their own.
    static constexpr std::uint32_t kNoBaseX = 1u << 20;

    // Bounds of the events that the stream yields from this state on: none
    // before `floor`. Every event already yielded lies at or before `floor`.
    std::uint64_t lowerBound() const { return floor; }
    std::uint64_t upperBoundSoFar() const { return floor; }
};

class Evt3Decoder {
public:
    // width and height: the sensor of the header, each in 1..2048.
    Evt3Decoder(unsigned width, unsigned height) : width_(width), height_(height) {}

    // Whether events before `time` may still follow from state `s`.
    static bool mayYieldBefore(const Evt3State& s, std::uint64_t time) { return s.floor < time; }

    using State = Evt3State;
    static constexpr bool kTimeOrdered = true;
    static constexpr bool kStopsEarly = true;

    // Decodes the whole words of data[0, size) from state `s`. Returns the
    // number of bytes consumed: all whole words, or fewer when the decoder
    // stopped early (and set sink.stopped) right after a time word that took
    // the floor to sink.skipUntil or sink.stopAt or beyond: both mean the same
    // for EVT 3.0, whose next events are never before the floor. A trailing
    // odd byte is never consumed (a word cut off at the end of the data).
    template <class Sink>
    std::size_t decode(const std::uint8_t* data, std::size_t size, Evt3State& s, Sink& sink,
                       bool /*endOfData*/ = true) const {
        const std::uint64_t stop = sink.skipUntil < sink.stopAt ? sink.skipUntil : sink.stopAt;
        const std::size_t words = size / 2;
        for (std::size_t i = 0; i < words; ++i) {
            const unsigned w = static_cast<unsigned>(data[2 * i]) | (static_cast<unsigned>(data[2 * i + 1]) << 8);
            switch (static_cast<evt3::WordType>(w >> 12)) {
            case evt3::WordType::AddrY:
                s.y = static_cast<std::uint16_t>(w & evt3::kMaxCoordinate);
                s.yOk = s.y < height_;
                s.canEmit = s.timeOk && s.yOk;
                break;
            case evt3::WordType::AddrX: {
                const unsigned x = w & evt3::kMaxCoordinate;
                if (s.canEmit && x < width_) {
                    sink.event(s.time, static_cast<std::uint16_t>(x), s.y,
                               static_cast<std::uint8_t>((w >> 11) & 1u));
                }
                break;
            }
            case evt3::WordType::VectBaseX:
                s.baseX = w & evt3::kMaxCoordinate;
                s.vectorPolarity = static_cast<std::uint8_t>((w >> 11) & 1u);
                break;
            case evt3::WordType::Vect12:
                emitVector(s, sink, w & 0x0FFFu);
                s.baseX = advance(s.baseX, 12);
                break;
            case evt3::WordType::Vect8:
                emitVector(s, sink, w & 0x00FFu);
                s.baseX = advance(s.baseX, 8);
                break;
            case evt3::WordType::TimeLow:
                s.timeLow = static_cast<std::uint16_t>(w & evt3::kTimeLowMask);
                s.time = s.timeBase | s.timeLow;
                settleTime(s);
                if (s.floor >= stop) return stopAfter(sink, i);
                break;
            case evt3::WordType::TimeHigh:
                timeHigh(s, w & 0x0FFFu);
                if (s.floor >= stop) return stopAfter(sink, i);
                break;
            case evt3::WordType::ExtTrigger:
                if (s.timeOk) {
                    sink.trigger(s.time, static_cast<std::uint8_t>((w >> 8) & 0xFu),
                                 static_cast<std::uint8_t>(w & 1u));
                }
                break;
            default:
                break;  // CONTINUED, OTHERS, padding and unknown types carry no event
            }
        }
        return 2 * words;
    }

private:
    template <class Sink>
    static std::size_t stopAfter(Sink& sink, std::size_t wordIndex) {
        sink.stopped = true;
        return 2 * (wordIndex + 1);
    }

    static std::uint32_t advance(std::uint32_t baseX, std::uint32_t step) {
        // Saturates, so that a long run of vectors cannot wrap back inside.
        const std::uint32_t next = baseX + step;
        return next < Evt3State::kNoBaseX ? next : Evt3State::kNoBaseX;
    }

    template <class Sink>
    void emitVector(const Evt3State& s, Sink& sink, std::uint32_t mask) const {
        // Bits whose x would leave the sensor are cleared, without a test per bit.
        const std::uint32_t room = s.baseX < width_ ? width_ - s.baseX : 0u;
        const std::uint32_t clip = room >= 12 ? 0x0FFFu : (1u << room) - 1u;
        mask &= clip;
        if (s.canEmit && mask != 0) sink.vector(s.time, s.y, s.vectorPolarity, s.baseX, mask);
    }

    static void settleTime(Evt3State& s) {
        s.timeOk = s.haveTime && !s.jump.pending() && s.time >= s.floor;
        if (s.timeOk) s.floor = s.time;
        s.canEmit = s.timeOk && s.yOk;
    }

    static void timeHigh(Evt3State& s, unsigned high) {
        if (!s.haveTime) {
            s.haveTime = true;
            moveBase(s, static_cast<std::uint64_t>(high) << evt3::kTimeLowBits);
        } else {
            const unsigned current = static_cast<unsigned>(s.timeBase >> evt3::kTimeLowBits) & 0x0FFFu;
            const unsigned step = (high - current) & 0x0FFFu;
            if (step <= evt3::kMaxPlausibleStep) {
                s.jump.clear();
                if (step != 0) moveBase(s, s.timeBase + (static_cast<std::uint64_t>(step) << evt3::kTimeLowBits));
            } else {
                const unsigned previous = static_cast<unsigned>(s.jump.candidate);
                const bool agrees = ((high - previous) & 0x0FFFu) <= evt3::kMaxPlausibleStep;
                if (s.jump.offer(high, agrees, evt3::kJumpConfirmations)) {
                    moveBase(s, s.timeBase + (static_cast<std::uint64_t>(step) << evt3::kTimeLowBits));
                }
            }
        }
        s.time = s.timeBase | s.timeLow;
        settleTime(s);
    }

    static void moveBase(Evt3State& s, std::uint64_t base) {
        s.timeBase = base;
        s.timeLow = 0;
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
