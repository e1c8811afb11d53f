// Evt3Decoder: turns EVT 3.0 words into events and triggers pushed into a
// sink, so that one decoder serves counting, indexing and materialising.
//
// The decoder's whole memory is an Evt3State, so a checkpoint for random
// access is a copy of the state plus the byte offset of the next word.
//
// Time: event time = (wraps << 24) | (time high << 12) | time low. A
// TIME_HIGH changes bits 23..12 only: time low keeps its value until the
// next TIME_LOW, so an event right after a TIME_HIGH has the new high bits
// and the old low bits. A TIME_HIGH above the current one is time passing,
// however far (a pause of minutes between events is a quiet scene, not
// damage); one below it by more than half the range (2048) is a wrap, a
// forward step; one below it by at most 2048 is damage.
//
// What the decoder trusts (everything else is dropped, decoding goes on):
// - no item (event or trigger) before the first TIME_HIGH (its time is
//   unknown), no event before the first ADDR_Y (its row is unknown), no
//   vector before a VECT_BASE_X;
// - no event outside the sensor announced by the header (x < width,
//   y < height; both at most 2048, so x never passes 2047);
// - item times never decrease: after a TIME_HIGH below the highest time
//   base reached, or a time below the latest item given out, items are
//   dropped until time is back. A valid stream never goes back, so this
//   drops nothing of it; it keeps damaged streams in time order.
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

namespace quorvel {

struct Evt3State {
    std::uint64_t timeBase = 0;     // (wraps << 24) | (time high << 12)
    std::uint64_t time = 0;         // timeBase | time low: the time of the next item
    std::uint64_t floor = 0;        // the latest time of an item given out; never decreases
    std::uint64_t highestBase = 0;  // the highest time base reached; never decreases
    // Whole words, not the 12 or 11 bits they hold: the block decoder loads
    // them into vector registers, and a wide load of narrow stores stalls.
    std::uint32_t baseX = kNoBaseX;
    std::uint32_t timeLow = 0;
    std::uint32_t y = 0;
    std::uint32_t vectorPolarity = 0;
    bool haveTime = false;
    bool timeOk = false;  // items at `time` are given out
    bool yOk = false;     // y is known and inside the sensor

    // Base x saturates here: no vector bit from it reaches a sensor (at most
    // 2048 wide), so vectors before the first VECT_BASE_X, or run past the
    // last column, fall outside without a test of their own.
    static constexpr std::uint32_t kNoBaseX = evt3::kMaxSensorSide;

    // No item from this state on is before this time...
    std::uint64_t lowerBound() const { return floor > highestBase ? floor : highestBase; }
    // ... and none given out so far is after this one.
    std::uint64_t upperBoundSoFar() const { return floor; }
};

class Evt3Decoder {
public:
    // width and height: the sensor of the header, each in 1..2048.
    Evt3Decoder(unsigned width, unsigned height) : width_(width), height_(height), clip_(clipTable(width)) {}

    using State = Evt3State;
    // Items come in time order, so chunk bounds come from the state.
    static constexpr bool kTimeOrdered = true;
    // Where a decode stopped at a time t, every item before lies before t.
    static constexpr std::uint64_t kOrderSlackUs = 0;
    // Never out of time order (damage is dropped, see above).
    static constexpr bool kMayBeOutOfOrder = false;

    // Decodes the whole words of data[0, size) from state `s`. Returns the
    // number of bytes consumed: all whole words, or fewer when it stopped
    // early (and set sink.stopped) at sink.stopAt: right before an item at
    // or past it, or right after a time word from which no item can come
    // before it. So every item before the stop lies before sink.stopAt and
    // every item after it at or past sink.stopAt. A trailing odd byte is
    // never consumed (a word cut off at the end of the data).
    template <class Sink>
    std::size_t decode(const std::uint8_t* data, std::size_t size, Evt3State& state, Sink& sink,
                       bool /*endOfData*/ = true) const {
        const std::uint64_t stop = sink.stopAt;
        if (state.lowerBound() >= stop) {
            sink.stopped = true;  // already there: nothing from here on is before the stop
            return 0;
        }
        // A local state stays in registers; the caller's is written once.
        Evt3State s = state;
        typename Sink::Cursor cursor = sink.cursor();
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
        // emit: the vector bits that may become events now (none while time
        // or row is not trusted); halt: an item given out now would be at or
        // past the stop, so decoding stops before it. Only an item that is
        // given out may stop it: one that is dropped leaves the floor where
        // it is, and items before the stop could still follow it.
        std::uint32_t emit = 0;
        bool halt = false;
        auto settle = [&] {
            halt = s.timeOk && s.time >= stop;
            emit = (s.timeOk && s.yOk) ? 0x0FFFu : 0u;
        };
        settle();
        std::size_t i = from;
        for (; i < to; ++i) {
            std::uint16_t w;
            std::memcpy(&w, data + 2 * i, 2);
            const std::uint32_t v = w & evt3::kMaxCoordinate;
            switch (static_cast<evt3::WordType>(w >> 12)) {
            case evt3::WordType::AddrY:
                s.y = v;
                s.yOk = v < height_;
                settle();
                break;
            case evt3::WordType::AddrX:
                if (clip_[v] & emit) {
                    if (halt) return stopBefore(sink, i);
                    cursor = sink.event(cursor, s.time, static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(s.y),
                                        static_cast<std::uint8_t>(w >> 11 & 1u));
                    s.floor = s.time;
                }
                break;
            case evt3::WordType::VectBaseX:
                s.baseX = v;
                s.vectorPolarity = w >> 11 & 1u;
                break;
            case evt3::WordType::Vect12:
            case evt3::WordType::Vect8: {
                const bool twelve = static_cast<evt3::WordType>(w >> 12) == evt3::WordType::Vect12;
                const std::uint32_t bits = w & (twelve ? 0x0FFFu : 0xFFu) & clip_[s.baseX] & emit;
                if (bits != 0) {
                    if (halt) return stopBefore(sink, i);
                    cursor = sink.vector(cursor, s.time, static_cast<std::uint16_t>(s.y),
                                         static_cast<std::uint8_t>(s.vectorPolarity), s.baseX, bits);
                    s.floor = s.time;
                }
                s.baseX = advance(s.baseX, twelve ? 12 : 8);
                break;
            }
            case evt3::WordType::TimeLow:
                s.timeLow = w & evt3::kTimeLowMask;
                s.time = s.timeBase | s.timeLow;
                trust(s);
                settle();
                if (s.lowerBound() >= stop) return stopAfter(sink, i);
                break;
            case evt3::WordType::TimeHigh:
                timeHigh(s, w & 0x0FFFu);
                settle();
                if (s.lowerBound() >= stop) return stopAfter(sink, i);
                break;
            case evt3::WordType::ExtTrigger:
                if (s.timeOk) {
                    if (halt) return stopBefore(sink, i);
                    sink.trigger(s.time, static_cast<std::uint8_t>((w >> 8) & 0xFu), static_cast<std::uint8_t>(w & 1u));
                    s.floor = s.time;
                }
                break;
            default:
                break;  // CONTINUED, OTHERS, padding and unknown types carry no item
            }
        }
        return i;
    }

    template <class Sink>
    static std::size_t stopBefore(Sink& sink, std::size_t word) {
        sink.stopped = true;
        return word;
    }
    template <class Sink>
    static std::size_t stopAfter(Sink& sink, std::size_t word) {
        sink.stopped = true;
        return word + 1;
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
        if (b.events != 0) s.floor = s.timeBase | b.lastEventTimeLow;
        s.timeLow = b.endTimeLow;
        s.time = end;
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

    static std::uint32_t advance(std::uint32_t baseX, std::uint32_t step) {
        // Saturates, so that a long run of vectors cannot wrap back inside.
        const std::uint32_t next = baseX + step;
        return next < Evt3State::kNoBaseX ? next : Evt3State::kNoBaseX;
    }

    static void trust(Evt3State& s) {
        s.timeOk = s.haveTime && s.timeBase >= s.highestBase && s.time >= s.floor;
    }

    static void timeHigh(Evt3State& s, unsigned high) {
        const unsigned current = static_cast<unsigned>(s.timeBase >> evt3::kTimeLowBits) & 0x0FFFu;
        // timeBase holds `current` in its bits 23..12, so it never goes below 0.
        if (!s.haveTime) {
            s.haveTime = true;
            s.timeBase = static_cast<std::uint64_t>(high) << evt3::kTimeLowBits;
        } else if (high >= current) {
            s.timeBase += static_cast<std::uint64_t>(high - current) << evt3::kTimeLowBits;
        } else if (current - high > evt3::kWrapDrop) {
            s.timeBase += static_cast<std::uint64_t>(evt3::kTimeHighRange - (current - high)) << evt3::kTimeLowBits;
        } else {
            s.timeBase -= static_cast<std::uint64_t>(current - high) << evt3::kTimeLowBits;
        }
        s.highestBase = std::max(s.highestBase, s.timeBase);
        s.time = s.timeBase | s.timeLow;
        trust(s);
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
