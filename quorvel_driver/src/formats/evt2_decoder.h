// Evt2Decoder: turns EVT 2.0 words into events and triggers pushed into a
// sink (sink interface in event_sink.h).
//
// Time: item time = (time high << 6) | the item's six low bits, with the
// wraps of the 28-bit TIME_HIGH counted (the rule: time_high_counter.h;
// the state, shared with EVT 2.1: evt2_state.h).
//
// What the decoder trusts (everything else is dropped, decoding goes on):
// - no event or trigger before the first TIME_HIGH;
// - no event outside the sensor announced by the header;
// - the time base never decreases: after a TIME_HIGH below the highest
//   reached (damage), items are dropped until it is back there.
// Within one TIME_HIGH the six low time bits of each item may go back and
// forth, so item times are in order only to within 64 us.
//
// A sink that takes records straight into its room, or counts runs of
// events by their time bounds (the opening pass), gets the runs of event
// words through the decoder's vector path (evt2_records.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/event_sink.h"
#include "formats/evt2_state.h"
#include "formats/evt2_format.h"
#include "formats/evt2_records.h"
#include "simd/simd_path.h"

namespace quorvel {

class Evt2Decoder {
public:
    using State = Evt2State;
    // Chunk bounds are exact (from every item): within 64 us items may be
    // in any order.
    static constexpr bool kTimeOrdered = false;
    // Where a decode stopped at a time t, every item before lies before
    // t + 63 (it belongs to an earlier TIME_HIGH).
    static constexpr std::uint64_t kOrderSlackUs = 63;
    // Out of order by 63 us at most, which reads leave in file order.
    static constexpr bool kMayBeOutOfOrder = false;
    // Where a decode may begin: whole 32-bit words from the data's start.
    static constexpr std::size_t kWordBytes = 4;

    Evt2Decoder(unsigned width, unsigned height, simd::Path path = simd::chosen())
        : width_(width), height_(height), path_(path) {}

    // Decodes the whole words of data[0, size). Returns the bytes consumed:
    // all whole words, or fewer when it stopped early (and set sink.stopped)
    // right after a TIME_HIGH that took the highest time base to
    // sink.stopAt or past it: every later item is at or past sink.stopAt.
    // A cut-off last word is never consumed.
    //
    // Inlined into its caller whatever the compiler thinks of its size (see
    // BlockBuffer::decode): a decode of its own keeps the sink's cursor in
    // memory, which made the opening pass several times slower.
    template <EventSink Sink>
    [[gnu::always_inline]] std::size_t decode(const std::uint8_t* data, std::size_t size, Evt2State& state, Sink& sink,
                                              bool /*endOfData*/ = true) const {
        if constexpr (CountsTimedRuns<Sink>) {
            if (path_ != simd::Path::Plain) return decodeWords<true>(data, size, state, sink);
        }
        return decodeWords<false>(data, size, state, sink);
    }

private:
    // Room asked of a sink at a time for the records of one TIME_HIGH.
    static constexpr std::size_t kRoomStep = 4096;

    static constexpr std::uint32_t kFirstNonEventWord = evt2::kFirstNonEventWord;

    // decode(); with CountRuns, the events of each run of event words are
    // counted a group of words at a time. Inlined, as BlockBuffer::decode
    // is, so that the cursor stays in registers.
    template <bool CountRuns, EventSink Sink>
    [[gnu::always_inline]] std::size_t decodeWords(const std::uint8_t* data, std::size_t size, Evt2State& state,
                                                   Sink& sink) const {
        // A local state stays in registers; the caller's is written once.
        // Already there: the items of the current TIME_HIGH may be at or past
        // the stop, and belong after it.
        if (state.haveTime && state.highestBase >= sink.stopAt) {
            sink.stopped = true;
            return 0;
        }
        Evt2State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        DamageNotes notes;
        const std::size_t words = size / 4;
        std::size_t i = 0;
        while (i < words) {
            // The events under one TIME_HIGH: an inner loop of its own, so
            // that the rare words do not crowd its registers.
            if (s.timeOk) {
                const std::uint64_t base = s.timeBase;
                if constexpr (CountRuns) {
                    // Up to the next word that is not an event.
                    const Evt2Count run = countEvt2Events(path_, data + 4 * i, words - i, width_, height_);
                    if constexpr (DamageSink<Sink>) {
                        // Those outside the sensor, noted at the run's start.
                        if (run.events != run.words) notes.dropped(4 * i, base, run.words - run.events);
                    }
                    i += run.words;
                    if (run.events != 0) {
                        cursor = sink.countedRun(cursor, run.events, base | run.minLow, base | run.maxLow);
                    }
                }
                if constexpr (WritesRecords<Sink>) {
                    // All times of this TIME_HIGH wanted: records straight
                    // into the room, made a step at a time.
                    if (sink.keepsAll(base, base + 63)) {
                        while (i < words) {
                            cursor = sink.makeRoom(cursor, std::min<std::size_t>(words - i, kRoomStep));
                            const std::size_t n = std::min<std::size_t>(words - i, sink.room(cursor));
                            if (n == 0) break;  // no more allowed: the loop below drops them
                            const Evt2Run run = evt2Records(path_, data + 4 * i, n, base, width_, height_, cursor);
                            i += run.words;
                            cursor += run.records;
                            if (run.words < n) break;  // a word that is not an event
                        }
                    }
                }
                // Events outside the sensor, for a sink that keeps them:
                // counted in locals of this loop, noted once it ends.
                std::size_t outside = 0, firstOutside = 0;
                for (; i < words; ++i) {
                    const std::uint32_t w = load32(data + 4 * i);
                    if (w >= kFirstNonEventWord) break;
                    const std::uint32_t x = (w >> 11) & 0x7FFu;
                    const std::uint32_t y = w & 0x7FFu;
                    if (x < width_ && y < height_) {
                        cursor = sink.event(cursor, base | ((w >> 22) & 0x3Fu), static_cast<std::uint16_t>(x),
                                            static_cast<std::uint16_t>(y), static_cast<std::uint8_t>(w >> evt2::kTypeShift));
                    } else if constexpr (DamageSink<Sink>) {
                        if (outside++ == 0) firstOutside = i;
                    }
                }
                if constexpr (DamageSink<Sink>) {
                    if (outside != 0) notes.dropped(4 * firstOutside, base, outside);
                }
            } else {
                const std::size_t from = i;
                while (i < words && load32(data + 4 * i) < kFirstNonEventWord) ++i;
                if constexpr (DamageSink<Sink>) {
                    if (i != from) notes.dropped(4 * from, s.timeBase, i - from);
                }
            }
            if (i == words) break;
            const std::uint32_t w = load32(data + 4 * i++);
            const unsigned type = w >> evt2::kTypeShift;
            if (type == static_cast<unsigned>(evt2::WordType::TimeHigh)) {
                const bool trusted = s.timeOk;
                s.timeHigh(w & evt2::kTimeHighMask);
                // The time base stepping back is damage; the items it
                // drops are told as they come.
                if constexpr (DamageSink<Sink>) {
                    if (trusted && !s.timeOk) notes.damaged(4 * (i - 1), s.timeBase, 4);
                }
                if (s.highestBase >= sink.stopAt) {
                    sink.stopped = true;
                    break;
                }
            } else if (type == static_cast<unsigned>(evt2::WordType::ExtTrigger)) {
                if (s.timeOk) {
                    sink.trigger(s.timeBase | ((w >> 22) & 0x3Fu), static_cast<std::uint8_t>((w >> 8) & 0x1Fu),
                                 static_cast<std::uint8_t>(w & 1u));
                }
            } else if constexpr (DamageSink<Sink>) {
                // OTHERS and CONTINUED carry nothing; any other type is
                // none the format defines.
                if (type != static_cast<unsigned>(evt2::WordType::Others) &&
                    type != static_cast<unsigned>(evt2::WordType::Continued)) {
                    notes.damaged(4 * (i - 1), s.timeBase, 4);
                }
            }
        }
        state = s;
        sink.settle(cursor);
        if constexpr (DamageSink<Sink>) notes.tell(sink, data);
        return 4 * i;
    }

    static std::uint32_t load32(const std::uint8_t* b) {
        std::uint32_t w;
        std::memcpy(&w, b, 4);  // little-endian, as event_sink.h requires of the machine
        return w;
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
    const simd::Path path_;
};

}  // namespace quorvel
