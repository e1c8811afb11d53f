// Evt21Decoder: turns EVT 2.1 words into events and triggers pushed into a
// sink (sink interface in event_sink.h). An event word holds up to 32
// events of one row and one polarity at one time, as a mask.
//
// Time: as EVT 2.0's: item time = (time high << 6) | the word's six low
// bits, with the wraps of the 28-bit TIME_HIGH counted by EVT 2.0's state
// (evt2_state.h; the rule: time_high_counter.h).
//
// What the decoder trusts (everything else is dropped, decoding goes on):
// - no event or trigger before the first TIME_HIGH;
// - no event outside the sensor announced by the header (x base + i or y
//   past it);
// - the time base never decreases: after a TIME_HIGH below the highest
//   reached (damage), items are dropped until it is back there.
// Within one TIME_HIGH the six low time bits of each word may go back and
// forth, so item times are in order only to within 64 us.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/bits_set.h"
#include "formats/event_sink.h"
#include "formats/evt2_state.h"
#include "formats/evt21_format.h"

namespace quorvel {

class Evt21Decoder {
public:
    using State = Evt21State;
    // Chunk bounds are exact (from every item): within 64 us items may be
    // in any order.
    static constexpr bool kTimeOrdered = false;
    // Where a decode stopped at a time t, every item before lies before
    // t + 63 (it belongs to an earlier TIME_HIGH).
    static constexpr std::uint64_t kOrderSlackUs = 63;
    // Out of order by 63 us at most, which reads leave in file order.
    static constexpr bool kMayBeOutOfOrder = false;
    // Where a decode may begin: whole 64-bit words from the data's start.
    static constexpr std::size_t kWordBytes = 8;

    // width and height: the sensor of the header, each in 1..2048.
    Evt21Decoder(unsigned width, unsigned height) : width_(width), height_(height) {}

    // Decodes the whole words of data[0, size). Returns the bytes consumed:
    // all whole words, or fewer when it stopped early (and set sink.stopped)
    // right after a TIME_HIGH that took the highest time base to
    // sink.stopAt or past it: every later item is at or past sink.stopAt.
    // A cut-off last word is never consumed.
    //
    // Inlined into its caller whatever the compiler thinks of its size (see
    // BlockBuffer::decode): a decode of its own keeps the sink's cursor in
    // memory, which made the opening pass more than twice as slow.
    template <WideEventSink Sink>
    [[gnu::always_inline]] std::size_t decode(const std::uint8_t* data, std::size_t size, Evt21State& state, Sink& sink,
                                              bool /*endOfData*/ = true) const {
        // A local state stays in registers; the caller's is written once.
        // Already there: the items of the current TIME_HIGH may be at or past
        // the stop, and belong after it.
        if (state.haveTime && state.highestBase >= sink.stopAt) {
            sink.stopped = true;
            return 0;
        }
        Evt21State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        DamageNotes notes;
        const std::size_t words = size / 8;
        std::size_t i = 0;
        while (i < words) {
            // The event words under one TIME_HIGH: an inner loop of its own,
            // so that the rare words do not crowd its registers.
            if (s.timeOk) {
                if constexpr (kWritesDirectly<Sink>) {
                    // All times of this TIME_HIGH wanted and room for every
                    // word's 32 events: no test per event beyond the sensor's.
                    if (sink.keepsAll(s.timeBase, s.timeBase + 63)) {
                        const std::size_t end = i + std::min<std::size_t>(words - i, sink.room(cursor) / 32);
                        i = eventWords<true>(data, i, end, s.timeBase, sink, cursor, notes);
                    }
                }
                i = eventWords<false>(data, i, words, s.timeBase, sink, cursor, notes);
            } else {
                const std::size_t from = i;
                while (i < words && load64(data + 8 * i) < kFirstNonEventWord) ++i;
                if constexpr (DamageSink<Sink>) {
                    std::uint64_t events = 0;
                    for (std::size_t k = from; k < i; ++k) {
                        events += static_cast<std::uint64_t>(bitsSet32(static_cast<std::uint32_t>(load64(data + 8 * k))));
                    }
                    if (events != 0) notes.dropped(8 * from, s.timeBase, events);
                }
            }
            if (i == words) break;
            const std::uint64_t w = load64(data + 8 * i++);
            const unsigned type = static_cast<unsigned>(w >> evt21::kTypeShift);
            if (type == static_cast<unsigned>(evt21::WordType::TimeHigh)) {
                const bool trusted = s.timeOk;
                s.timeHigh(static_cast<std::uint32_t>(w >> evt21::kTimeHighShift) & evt21::kTimeHighMask);
                // The time base stepping back is damage; the items it
                // drops are told as they come.
                if constexpr (DamageSink<Sink>) {
                    if (trusted && !s.timeOk) notes.damaged(8 * (i - 1), s.timeBase, 8);
                }
                if (s.highestBase >= sink.stopAt) {
                    sink.stopped = true;
                    break;
                }
            } else if (type == static_cast<unsigned>(evt21::WordType::ExtTrigger)) {
                if (s.timeOk) {
                    sink.trigger(s.timeBase | ((w >> evt21::kTimeLowShift) & 0x3Fu),
                                 static_cast<std::uint8_t>((w >> 40) & 0x1Fu), static_cast<std::uint8_t>((w >> 32) & 1u));
                }
            } else if constexpr (DamageSink<Sink>) {
                // OTHERS and CONTINUED carry nothing; any other type is
                // none the format defines.
                if (type != static_cast<unsigned>(evt21::WordType::Others) &&
                    type != static_cast<unsigned>(evt21::WordType::Continued)) {
                    notes.damaged(8 * (i - 1), s.timeBase, 8);
                }
            }
        }
        state = s;
        sink.settle(cursor);
        if constexpr (DamageSink<Sink>) notes.tell(sink, data);
        return 8 * i;
    }

private:
    // Decodes the event words of data from word i on, before `end` and
    // before the first other word, under the time base `base`. Returns
    // where it stopped. InRoom: the sink has room and wants every time.
    // Events left out go into `notes`, for a sink that keeps them: the
    // loop only gathers, without a branch, whether any word lost events,
    // and a run that did is counted again (rare: damage, or a sensor
    // narrower than a word's reach).
    template <bool InRoom, WideEventSink Sink>
    [[gnu::always_inline]] std::size_t eventWords(const std::uint8_t* data, std::size_t i, std::size_t end, std::uint64_t base, Sink& sink,
                           typename Sink::Cursor& cursor, DamageNotes& notes) const {
        const std::size_t from = i;
        std::uint32_t lost = 0;
        for (; i < end; ++i) {
            const std::uint64_t w = load64(data + 8 * i);
            if (w >= kFirstNonEventWord) break;
            const std::uint32_t y = static_cast<std::uint32_t>(w >> evt21::kYShift) & evt21::kCoordinateMask;
            const std::uint32_t baseX = static_cast<std::uint32_t>(w >> evt21::kBaseXShift) & evt21::kCoordinateMask;
            const std::uint32_t mask = static_cast<std::uint32_t>(w) & clip(baseX);
            if constexpr (DamageSink<Sink>) lost |= (static_cast<std::uint32_t>(w) ^ mask) | static_cast<std::uint32_t>(y >= height_);
            if (mask == 0 || y >= height_) continue;
            const std::uint64_t t = base | ((w >> evt21::kTimeLowShift) & 0x3Fu);
            const auto polarity = static_cast<std::uint8_t>(w >> evt21::kTypeShift);
            if constexpr (InRoom) {
                cursor = sink.wideVectorInRoom(cursor, t, static_cast<std::uint16_t>(y), polarity, baseX, mask);
            } else {
                cursor = sink.wideVector(cursor, t, static_cast<std::uint16_t>(y), polarity, baseX, mask);
            }
        }
        if constexpr (DamageSink<Sink>) {
            if (lost != 0) noteLost(data, from, i, base, notes);
        }
        return i;
    }

    // The events that the event words [from, to) hold beyond the sensor.
    void noteLost(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint64_t base, DamageNotes& notes) const {
        for (std::size_t k = from; k < to; ++k) {
            const std::uint64_t w = load64(data + 8 * k);
            const std::uint32_t y = static_cast<std::uint32_t>(w >> evt21::kYShift) & evt21::kCoordinateMask;
            const std::uint32_t baseX = static_cast<std::uint32_t>(w >> evt21::kBaseXShift) & evt21::kCoordinateMask;
            const auto all = static_cast<std::uint32_t>(w);
            const std::uint32_t kept = y < height_ ? all & clip(baseX) : 0u;
            if (kept != all) notes.dropped(8 * k, base, bitsSet32(all) - bitsSet32(kept));
        }
    }

    // Sinks that take events without tests of their own when told the span
    // and the room (see EventCollector).
    template <class Sink>
    static constexpr bool kWritesDirectly = requires(const Sink& sink, typename Sink::Cursor c) {
        { sink.room(c) } -> std::convertible_to<std::size_t>;
        { sink.keepsAll(std::uint64_t{0}, std::uint64_t{0}) } -> std::same_as<bool>;
        sink.wideVectorInRoom(c, std::uint64_t{0}, std::uint16_t{0}, std::uint8_t{0}, std::uint32_t{0}, std::uint32_t{1});
    };

    static constexpr std::uint64_t kFirstNonEventWord = evt21::kFirstNonEventWord;

    static std::uint64_t load64(const std::uint8_t* b) {
        std::uint64_t w;
        std::memcpy(&w, b, 8);  // little-endian, as event_sink.h requires of the machine
        return w;
    }

    // The mask bits whose x (base + bit) is inside the sensor.
    std::uint32_t clip(std::uint32_t baseX) const {
        const std::uint32_t room = baseX < width_ ? width_ - baseX : 0u;
        return room >= 32 ? 0xFFFFFFFFu : (1u << room) - 1u;
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
