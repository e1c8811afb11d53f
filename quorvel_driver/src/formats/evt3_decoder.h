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
// forward step; one below it by at most 2048 is damage (time_high_counter.h).
//
// What the decoder trusts (everything else is dropped, decoding goes on):
// - no item (event or trigger) before the first TIME_HIGH (its time is
//   unknown), no event before the first ADDR_Y (its row is unknown), no
//   vector before a VECT_BASE_X;
// - no event outside the sensor announced by the header (x < width,
//   y < height), nor past column 2047, where a word's x ends: a vector
//   that reaches past it on a wider sensor loses the bits beyond;
// - item times never decrease: after a TIME_HIGH below the highest time
//   base reached, or a time below the latest item given out, items are
//   dropped until time is back. A valid stream never goes back, so this
//   drops nothing of it; it keeps damaged streams in time order.
//
// Sinks: see event_sink.h. Where a sink only counts or skips, or takes
// records straight into its room, the ordinary stretches of the stream go
// a block of words at a time through the decoder's vector path
// (evt3_blocks.h); everything else goes word by word, and with the path
// `plain` everything does. Every path gives the same items and leaves the
// same state.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "formats/event_sink.h"
#include "formats/evt3_blocks.h"
#include "formats/evt3_format.h"
#include "formats/bits_set.h"
#include "formats/state_offset.h"
#include "simd/simd_path.h"

namespace quorvel {

struct Evt3State {
    std::uint64_t timeBase = 0;     // (wraps << 24) | (time high << 12)
    std::uint64_t time = 0;         // timeBase | time low: the time of the next item
    std::uint64_t floor = 0;        // the latest time of an item given out; never decreases
    std::uint64_t highestBase = 0;  // the highest time base reached; never decreases
    std::uint32_t baseX = kNoBaseX;
    std::uint32_t timeLow = 0;
    std::uint32_t y = 0;
    std::uint32_t vectorPolarity = 0;
    bool haveTime = false;
    bool timeOk = false;  // items at `time` are given out
    bool yOk = false;     // y is known and inside the sensor

    // Base x saturates here: no vector bit from it is given out (the
    // columns the decoder reaches end here, whatever the sensor's width),
    // so vectors before the first VECT_BASE_X, or run past the last
    // column, fall outside without a test of their own.
    static constexpr std::uint32_t kNoBaseX = evt3::kCoordinateRange;

    // No item from this state on is before this time...
    std::uint64_t lowerBound() const { return floor > highestBase ? floor : highestBase; }
    // ... and none given out so far is after this one.
    std::uint64_t upperBoundSoFar() const { return floor; }

    friend bool operator==(const Evt3State&, const Evt3State&) = default;

    // For decoding from a guess (formats/state_offset.h): the four times
    // may lie whole wraps apart. No rule looks at the time base's bits above
    // 23 (a wrap is told from bits 23..12 alone) and every other rule
    // compares these times with each other, so decoding is the same but for
    // that many wraps.
    std::optional<StateOffset> offsetTo(const Evt3State& truth) const {
        return offsetByWraps(*this, truth, evt3::kWrapUs);
    }
    void shift(const StateOffset& offset) {
        timeBase += offset.timeUs;
        time += offset.timeUs;
        floor += offset.timeUs;
        highestBase += offset.timeUs;
    }
    bool offsetHoldsUntil(const Evt3State&, const StateOffset&) const { return true; }
};

class Evt3Decoder {
public:
    // width and height: the sensor of the header (sensor_size.h). Events
    // are given out below both and below the words' own reach (2048), so
    // the decoder and its block paths work on the sensor cut to that.
    Evt3Decoder(unsigned width, unsigned height, simd::Path path = simd::chosen())
        : width_(std::min(width, evt3::kCoordinateRange)),
          height_(std::min(height, evt3::kCoordinateRange)),
          path_(path),
          blockWords_(evt3BlockWords(path)),
          clip_(clipTable(width_)) {}

    using State = Evt3State;
    // Items come in time order, so chunk bounds come from the state.
    static constexpr bool kTimeOrdered = true;
    // Where a decode stopped at a time t, every item before lies before t.
    static constexpr std::uint64_t kOrderSlackUs = 0;
    // Never out of time order (damage is dropped, see above).
    static constexpr bool kMayBeOutOfOrder = false;
    // Where a decode may begin: whole 16-bit words from the data's start.
    static constexpr std::size_t kWordBytes = 2;

    // Decodes the whole words of data[0, size) from state `s`. Returns the
    // number of bytes consumed: all whole words, or fewer when it stopped
    // early (and set sink.stopped) at sink.stopAt: right before an item at
    // or past it, or right after a time word from which no item can come
    // before it. So every item before the stop lies before sink.stopAt and
    // every item after it at or past sink.stopAt. A trailing odd byte is
    // never consumed (a word cut off at the end of the data).
    template <EventSink Sink>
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
        DamageNotes notes;  // for a DamageSink: told once, at the end
        const std::size_t words = size / 2;
        std::size_t i = 0;
        if constexpr (kUsesBlocks<Sink>) {
            const std::size_t step = blockWords_ != 0 ? blockWords_ : words;
            while (i < words && !sink.stopped) {
                if (blockWords_ != 0 && s.timeOk && s.yOk) i += blocks(data + 2 * i, (words - i) / step, s, sink, cursor, stop);
                // The block a run ended before, or the words short of a block.
                if (i < words && !sink.stopped) {
                    i = exactWords(data, i, std::min<std::size_t>(words, i + step), s, sink, cursor, stop, notes);
                }
            }
        } else {
            i = exactWords(data, 0, words, s, sink, cursor, stop, notes);
        }
        state = s;
        sink.settle(cursor);
        if constexpr (DamageSink<Sink>) notes.tell(sink, data);
        return 2 * i;
    }

private:
    // Decodes words [from, to) one by one; returns where it ended (early
    // when it stopped). What it leaves out goes into `notes` for a
    // DamageSink.
    template <EventSink Sink>
    std::size_t exactWords(const std::uint8_t* data, std::size_t from, std::size_t to, Evt3State& s, Sink& sink,
                           typename Sink::Cursor& cursor, std::uint64_t stop, DamageNotes& notes) const {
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
                } else if constexpr (DamageSink<Sink>) {
                    notes.dropped(2 * i, s.time, 1);
                }
                break;
            case evt3::WordType::VectBaseX:
                s.baseX = v;
                s.vectorPolarity = w >> 11 & 1u;
                break;
            case evt3::WordType::Vect12:
            case evt3::WordType::Vect8: {
                const bool twelve = static_cast<evt3::WordType>(w >> 12) == evt3::WordType::Vect12;
                const std::uint32_t written = w & (twelve ? 0x0FFFu : 0xFFu);
                const std::uint32_t bits = written & clip_[s.baseX] & emit;
                if constexpr (DamageSink<Sink>) {
                    if (bits != written) {
                        notes.dropped(2 * i, s.time, bitsSet12(written) - bitsSet12(bits));
                    }
                }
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
                if constexpr (DamageSink<Sink>) {
                    noteStepBack(s, notes, 2 * i, [&] { trust(s); });
                } else {
                    trust(s);
                }
                settle();
                if (s.lowerBound() >= stop) return stopAfter(sink, i);
                break;
            case evt3::WordType::TimeHigh:
                if constexpr (DamageSink<Sink>) {
                    noteStepBack(s, notes, 2 * i, [&] { timeHigh(s, w & 0x0FFFu); });
                } else {
                    timeHigh(s, w & 0x0FFFu);
                }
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
            case evt3::WordType::Continued4:
            case evt3::WordType::Padding:
            case evt3::WordType::Others:
            case evt3::WordType::Continued12:
                break;  // carry no item
            default:
                // A type the format does not define: damage.
                if constexpr (DamageSink<Sink>) notes.damaged(2 * i, s.time, 2);
                break;
            }
        }
        return i;
    }

    // Runs `move` (a time word's rule) and tells a damage sink when that
    // word took the time below what was given out: the time stepping back
    // is damage; the items it drops are told as they come.
    template <class Move>
    static void noteStepBack(Evt3State& s, DamageNotes& notes, std::size_t at, Move move) {
        const bool trusted = s.timeOk;
        move();
        if (trusted && !s.timeOk) notes.damaged(at, s.time, 2);
    }

    template <EventSink Sink>
    static std::size_t stopBefore(Sink& sink, std::size_t word) {
        sink.stopped = true;
        return word;
    }
    template <EventSink Sink>
    static std::size_t stopAfter(Sink& sink, std::size_t word) {
        sink.stopped = true;
        return word + 1;
    }

    // Sinks that count, skip, or take records in their room go by blocks.
    template <class Sink>
    static constexpr bool kUsesBlocks = Sink::kEventUse != EventUse::Each || WritesRecords<Sink>;

    // Takes a run of ordinary blocks (at most `count`) at `words`; returns
    // the words taken, and leaves the state after them.
    template <EventSink Sink>
    std::size_t blocks(const std::uint8_t* words, std::size_t count, Evt3State& s, Sink& sink,
                       typename Sink::Cursor& cursor, std::uint64_t stop) const {
        // No item at or past the stop. (The time base is below it: with
        // timeOk it is the highest base reached, which a decode that has
        // not stopped keeps below the stop.)
        if (count == 0 || stop <= s.timeBase) return 0;
        const auto lowLimit = static_cast<std::uint32_t>(std::min<std::uint64_t>(stop - s.timeBase, evt3::kTimeHighUnitUs));
        const Evt3BlockLimits limits{width_, height_, lowLimit};
        Evt3BlockState b{s.timeLow, s.y, s.baseX, s.vectorPolarity};
        Evt3BlockRun run;
        if constexpr (Sink::kEventUse != EventUse::Each) {
            run = countEvt3Blocks(path_, words, count, b, limits);
            if constexpr (Sink::kEventUse == EventUse::Count) cursor = sink.counted(cursor, run.events);
        } else {
            if (!sink.keepsAll(s.time, s.timeBase + limits.lowLimit - 1)) return 0;
            cursor = sink.makeRoom(cursor, kEvt3BlockRoom);
            run = emitEvt3Blocks(path_, words, count, b, limits, s.timeBase, cursor, cursor + sink.room(cursor));
        }
        if (run.words == 0) return 0;
        if (run.events != 0) s.floor = s.timeBase | run.lastEventLow;
        s.timeLow = b.timeLow;
        s.time = s.timeBase | b.timeLow;
        s.y = b.y;
        s.baseX = b.baseX;
        s.vectorPolarity = b.polarity;
        return run.words;
    }

    static std::uint32_t advance(std::uint32_t baseX, std::uint32_t step) {
        // Saturates, so that a long run of vectors cannot wrap back inside.
        const std::uint32_t next = baseX + step;
        return next < Evt3State::kNoBaseX ? next : Evt3State::kNoBaseX;
    }

    static void trust(Evt3State& s) {
        s.timeOk = s.haveTime && s.timeBase >= s.highestBase && s.time >= s.floor;
    }

    static void timeHigh(Evt3State& s, unsigned high) {
        if (!s.haveTime) {
            s.haveTime = true;
            s.timeBase = evt3::TimeHigh::first(high);
        } else {
            s.timeBase = evt3::TimeHigh::next(s.timeBase, high);
        }
        s.highestBase = std::max(s.highestBase, s.timeBase);
        s.time = s.timeBase | s.timeLow;
        trust(s);
    }

    // Per base x (saturated at 2048): the vector bits whose x is inside the
    // sensor (`width` at most 2048, so no bit from the saturated base).
    static std::array<std::uint16_t, evt3::kCoordinateRange + 1> clipTable(unsigned width) {
        std::array<std::uint16_t, evt3::kCoordinateRange + 1> table{};
        for (unsigned base = 0; base <= evt3::kCoordinateRange; ++base) {
            const unsigned room = base < width ? width - base : 0u;
            table[base] = static_cast<std::uint16_t>(room >= 12 ? 0x0FFFu : (1u << room) - 1u);
        }
        return table;
    }

    std::uint32_t width_;   // the sensor's, at most kCoordinateRange
    std::uint32_t height_;
    simd::Path path_;
    unsigned blockWords_;  // 0: word by word only
    std::array<std::uint16_t, evt3::kCoordinateRange + 1> clip_;
};

}  // namespace quorvel
