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
// Sinks: see event_sink.h.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/event_sink.h"
#include "formats/evt3_block.h"
#include "formats/evt3_format.h"
#include "formats/jump_confirmation.h"

namespace quorvel {

struct Evt3State {
    std::uint64_t timeBase = 0;  // (wraps << 24) | (time high << 12)
    std::uint64_t time = 0;      // timeBase | time low: the time of the next event
    std::uint64_t floor = 0;     // latest time at which events were allowed; never decreases
    JumpConfirmation jump;       // candidates: TIME_HIGH values
    // Whole words, not the 12 or 11 bits they hold: the block decoder loads
    // them into vector registers, and a wide load of narrow stores stalls.
    std::uint32_t baseX = kNoBaseX;
    std::uint32_t timeLow = 0;
    std::uint32_t y = 0;
    std::uint32_t vectorPolarity = 0;
    bool haveTime = false;
    bool timeOk = false;  // events at `time` are believed
    bool yOk = false;     // y is known and inside the sensor

    // Base x saturates here: no vector bit from it reaches a sensor (at most
    // 2048 wide), so vectors before the first VECT_BASE_X, or run past the
    // last column, fall outside without a test of their own.
    static constexpr std::uint32_t kNoBaseX = evt3::kMaxSensorSide;

    // Bounds of the events that the stream yields from this state on: none
    // before `floor`. Every event already yielded lies at or before `floor`.
    std::uint64_t lowerBound() const { return floor; }
    std::uint64_t upperBoundSoFar() const { return floor; }
};

class Evt3Decoder {
public:
    // width and height: the sensor of the header, each in 1..2048.
    Evt3Decoder(unsigned width, unsigned height) : width_(width), height_(height), clip_(clipTable(width)) {}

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
    std::size_t decode(const std::uint8_t* data, std::size_t size, Evt3State& state, Sink& sink,
                       bool /*endOfData*/ = true) const {
        // A local state stays in registers; the caller's is written once.
        Evt3State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        const std::uint64_t stop = sink.skipUntil < sink.stopAt ? sink.skipUntil : sink.stopAt;
        const std::size_t words = size / 2;
        std::size_t i = 0;
        if constexpr (kUseBlocks<Sink>) {
            while (i < words && !sink.stopped) {
                if (s.timeOk && s.yOk && words - i >= kEvt3BlockWords && block(data + 2 * i, s, sink, cursor, stop)) {
                    i += kEvt3BlockWords;
                } else {
                    i = exactWords(data, i, std::min<std::size_t>(words, i + kEvt3BlockWords), s, sink, cursor, stop);
                }
            }
        } else {
            i = exactWords(data, 0, words, s, sink, cursor, stop);
        }
        state = s;
        sink.settle(cursor);
        return 2 * i;
    }

private:
    // Decodes words [from, to) one by one; returns where it ended (early
    // when it stopped).
    template <class Sink>
    std::size_t exactWords(const std::uint8_t* data, std::size_t from, std::size_t to, Evt3State& s, Sink& sink,
                           typename Sink::Cursor& cursor, std::uint64_t stop) const {
        std::uint32_t emit = emitMask(s);
        std::size_t words = to;
        std::size_t i = from;
        for (; i < words; ++i) {
            std::uint16_t w;
            std::memcpy(&w, data + 2 * i, 2);
            const std::uint32_t v = w & evt3::kMaxCoordinate;
            switch (static_cast<evt3::WordType>(w >> 12)) {
            case evt3::WordType::AddrY:
                s.y = v;
                s.yOk = v < height_;
                emit = emitMask(s);
                break;
            case evt3::WordType::AddrX:
                if (clip_[v] & emit) {
                    cursor = sink.event(cursor, s.time, static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(s.y),
                                        static_cast<std::uint8_t>(w >> 11 & 1u));
                }
                break;
            case evt3::WordType::VectBaseX:
                s.baseX = v;
                s.vectorPolarity = w >> 11 & 1u;
                break;
            case evt3::WordType::Vect12: {
                const std::uint32_t bits = w & clip_[s.baseX] & emit;
                if (bits != 0) {
                    cursor = sink.vector(cursor, s.time, static_cast<std::uint16_t>(s.y),
                                         static_cast<std::uint8_t>(s.vectorPolarity), s.baseX, bits);
                }
                s.baseX = advance(s.baseX, 12);
                break;
            }
            case evt3::WordType::Vect8: {
                const std::uint32_t bits = w & 0xFFu & clip_[s.baseX] & emit;
                if (bits != 0) {
                    cursor = sink.vector(cursor, s.time, static_cast<std::uint16_t>(s.y),
                                         static_cast<std::uint8_t>(s.vectorPolarity), s.baseX, bits);
                }
                s.baseX = advance(s.baseX, 8);
                break;
            }
            case evt3::WordType::TimeLow:
                s.timeLow = w & evt3::kTimeLowMask;
                s.time = s.timeBase | s.timeLow;
                settleTime(s);
                emit = emitMask(s);
                if (s.floor >= stop) {
                    sink.stopped = true;
                    words = i + 1;  // ends the loop after this word
                }
                break;
            case evt3::WordType::TimeHigh:
                timeHigh(s, w & 0x0FFFu);
                emit = emitMask(s);
                if (s.floor >= stop) {
                    sink.stopped = true;
                    words = i + 1;
                }
                break;
            case evt3::WordType::ExtTrigger:
                if (s.timeOk) {
                    sink.trigger(s.time, static_cast<std::uint8_t>((w >> 8) & 0xFu), static_cast<std::uint8_t>(w & 1u));
                }
                break;
            default:
                break;  // CONTINUED, OTHERS, padding and unknown types carry no event
            }
        }
        return i;
    }

#if QUORVEL_EVT3_BLOCKS
    // Takes eight words at once when Evt3Block can; false leaves everything
    // as it was.
    template <class Sink>
    bool block(const std::uint8_t* words, Evt3State& s, Sink& sink, typename Sink::Cursor& cursor,
               std::uint64_t stop) const {
        Evt3Block b;
        if (!b.analyse(words, width_, height_, s.timeLow, s.y, s.baseX, s.vectorPolarity)) {
            return false;
        }
        const std::uint64_t end = s.timeBase | b.endTimeLow;
        if (end >= stop) return false;  // where exactly it stops is the exact decoder's to find
        if constexpr (Sink::kEventUse == EventUse::Count) cursor = sink.counted(cursor, b.events);
        s.timeLow = b.endTimeLow;
        s.time = end;
        s.floor = end;
        s.y = b.endY;
        s.baseX = b.endBaseX;
        s.vectorPolarity = b.endPolarity;
        return true;
    }
#else
    template <class Sink>
    bool block(const std::uint8_t*, Evt3State&, Sink&, typename Sink::Cursor&, std::uint64_t) const {
        return false;
    }
#endif

    // Blocks serve the sinks that only count or skip (see evt3_block.h).
    template <class Sink>
    static constexpr bool kUseBlocks = QUORVEL_EVT3_BLOCKS && Sink::kEventUse != EventUse::Each;

    static std::uint32_t emitMask(const Evt3State& s) { return (s.timeOk && s.yOk) ? 0x0FFFu : 0u; }

    static std::uint32_t advance(std::uint32_t baseX, std::uint32_t step) {
        // Saturates, so that a long run of vectors cannot wrap back inside.
        const std::uint32_t next = baseX + step;
        return next < Evt3State::kNoBaseX ? next : Evt3State::kNoBaseX;
    }

    static void settleTime(Evt3State& s) {
        s.timeOk = s.haveTime && !s.jump.pending() && s.time >= s.floor;
        s.floor = s.timeOk ? s.time : s.floor;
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

    // Per base x (saturated at 2048): the vector bits whose x is inside the sensor.
    static std::array<std::uint16_t, evt3::kMaxSensorSide + 1> clipTable(unsigned width) {
        std::array<std::uint16_t, evt3::kMaxSensorSide + 1> table{};
        for (unsigned base = 0; base <= evt3::kMaxSensorSide; ++base) {
            const unsigned room = base < width ? width - base : 0u;
            table[base] = static_cast<std::uint16_t>(room >= 12 ? 0x0FFFu : (1u << room) - 1u);
        }
        return table;
    }

    std::uint32_t width_;
    std::uint32_t height_;
    std::array<std::uint16_t, evt3::kMaxSensorSide + 1> clip_;
};

}  // namespace quorvel
