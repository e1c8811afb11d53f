// Aedat2Decoder: turns the records of an AEDAT 2.0 file into events and
// triggers pushed into a sink (sink interface in event_sink.h), by the
// address layout of the file's chip (aedat2_format.h).
//
// Record times are taken as written, in whatever order they come (jAER
// keeps a step back and goes on from there; a file whose events step back
// is read through a sorted copy); the 32-bit time wraps every 71.6 minutes
// (wrapping_time32.h). Every record's time counts for the wraps, whatever
// its address holds. A cut-off last record is ignored.
//
// What the decoder notes (event_sink.h): DVS128 addresses with bits above
// 15 set as damaged bytes (a file that names no chip is refused when it
// holds any, aedat2_file_reader.cpp); DAVIS events beyond the chip's size
// as dropped events.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/aedat2_format.h"
#include "formats/event_sink.h"
#include "formats/wrapping_time32.h"

namespace quorvel {

using Aedat2State = WrappingTime32;

class Aedat2Decoder {
public:
    using State = Aedat2State;
    // Chunk bounds are exact (from every item); times may be in any order.
    static constexpr bool kTimeOrdered = false;
    static constexpr std::uint64_t kOrderSlackUs = 0;
    static constexpr bool kMayBeOutOfOrder = true;
    // Where a decode may begin: whole records from the data's start.
    static constexpr std::size_t kWordBytes = aedat2::kRecordBytes;
    // Triggers are read from a copy the opening pass makes: a file whose
    // events step back is read from a sorted copy of them.
    static constexpr bool kTriggersApart = true;

    explicit Aedat2Decoder(aedat2::Chip chip) : chip_(chip) {}

    // Decodes the whole records of data[0, size); returns the bytes consumed:
    // all whole records, or fewer when it stopped (and set sink.stopped)
    // right before an event at or past sink.stopAt. Only in a file whose
    // events are in time order does that mean no later event is before it;
    // the readers stop only in such files. Triggers never stop it: the
    // readers take them from a copy.
    template <EventSink Sink>
    std::size_t decode(const std::uint8_t* data, std::size_t size, Aedat2State& state, Sink& sink,
                       bool /*endOfData*/ = true) const {
        return chip_.layout == aedat2::Layout::Davis ? decodeAs<aedat2::Layout::Davis>(data, size, state, sink)
                                                     : decodeAs<aedat2::Layout::Dvs128>(data, size, state, sink);
    }

private:
    // What a DAVIS record holds, when it is a polarity event inside the chip
    // one step forward of time `t` and before `stop`: its time and pixel.
    // The tests are arithmetic and end in one branch: kept few, the loops'
    // values stay in registers. `lastX`, `lastY`: the chip's width - 1 and
    // height - 1.
    [[gnu::always_inline]] static RecordEvent forwardEvent(const std::uint8_t* b, std::uint64_t t, std::uint64_t stop,
                                                            std::uint32_t lastX, std::uint32_t lastY) {
        // The whole record at once: big-endian, it reads as the address
        // above the timestamp.
        const std::uint64_t record = loadBig64(b);
        const auto address = static_cast<std::uint32_t>(record >> 32);
        const std::uint32_t step = static_cast<std::uint32_t>(record) - static_cast<std::uint32_t>(t);
        const std::uint32_t storedY = (address >> 22) & 0x1FFu;
        const std::uint32_t storedX = (address >> 12) & 0x3FFu;
        const std::uint64_t next = t + step;
        // A step back (the sign bit), an APS, IMU or external input record,
        // a stored coordinate past the chip's last, the stop.
        const bool other = ((step >> 31) | ((address & (aedat2::kDavisNotPolarity | aedat2::kDavisExternal)) != 0 ? 1u : 0u) |
                            (storedX > lastX ? 1u : 0u) | (storedY > lastY ? 1u : 0u) | (next >= stop ? 1u : 0u)) != 0;
        if (other) return {};
        return {true, next, static_cast<std::uint16_t>(lastX - storedX), static_cast<std::uint16_t>(lastY - storedY),
                static_cast<std::uint8_t>((address >> 11) & 1u)};
    }

    // Polarity events of a DAVIS chip from record i on, each at or after the
    // previous record's time and before `stop`, into `sink` (or the tally):
    // returns the first record that is not one. `last` moves with them. Their
    // times never go back, so that a sink that keeps the first one's time up
    // to the stop keeps them all: they are written straight into its room.
    template <EventSink Sink>
    [[gnu::always_inline]] std::size_t forwardEvents(const std::uint8_t* data, std::size_t records, std::size_t i,
                                                     std::uint64_t& last, std::uint64_t stop, Sink& sink,
                                                     typename Sink::Cursor& cursor, EventRunTally& tally) const {
        const std::uint32_t lastX = chip_.width - 1;
        const std::uint32_t lastY = chip_.height - 1;
        const std::uint8_t* p = data + aedat2::kRecordBytes * i;
        const std::uint8_t* const end = data + aedat2::kRecordBytes * records;
        std::uint64_t t = last;
        if constexpr (RunSink<Sink>) {
            std::uint64_t count = 0, first = 0;
            for (; p != end; p += aedat2::kRecordBytes) {
                const RecordEvent e = forwardEvent(p, t, stop, lastX, lastY);
                if (!e.is) break;
                t = e.t;
                first = count == 0 ? t : first;
                ++count;
            }
            tally.addInOrder(first, t, count);
        } else if constexpr (WritesRecords<Sink>) {
            p = writeRecordRun<aedat2::kRecordBytes>(
                p, end, stop, sink, cursor, [&](const std::uint8_t* record) { return forwardEvent(record, t, stop, lastX, lastY); },
                [&](const RecordEvent& e) { t = e.t; });
        } else {
            for (; p != end; p += aedat2::kRecordBytes) {
                const RecordEvent e = forwardEvent(p, t, stop, lastX, lastY);
                if (!e.is) break;
                t = e.t;
                cursor = sink.event(cursor, e.t, e.x, e.y, e.polarity);
            }
        }
        last = t;
        return static_cast<std::size_t>(p - data) / aedat2::kRecordBytes;
    }

    static std::uint64_t loadBig64(const std::uint8_t* b) {
        std::uint64_t value;
        std::memcpy(&value, b, 8);  // little-endian, as the machine (event_sink.h)
        return __builtin_bswap64(value);
    }

    static std::uint32_t loadBig32(const std::uint8_t* b) {
        return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
               (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
    }

    template <aedat2::Layout layout, EventSink Sink>
    std::size_t decodeAs(const std::uint8_t* data, std::size_t size, Aedat2State& state, Sink& sink) const {
        // Locals stay in registers: the state, the cursor, and what the
        // loop compares with (the stores of events may alias the members).
        Aedat2State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        EventRunTally tally;  // for a sink that takes the events summed up
        const std::uint64_t stop = sink.stopAt;
        const std::uint32_t width = chip_.width;
        const std::uint32_t height = chip_.height;
        std::uint64_t dropped = 0, damaged = 0;
        const std::size_t records = size / aedat2::kRecordBytes;
        std::size_t i = 0;
        for (; i < records; ++i) {
            if constexpr (layout == aedat2::Layout::Davis) {
                // The common run, in a loop of its own with little to keep:
                // polarity events inside the chip, each a step forward.
                if (s.haveTime) {
                    i = forwardEvents(data, records, i, s.last, stop, sink, cursor, tally);
                    if (i == records) break;
                }
            }
            const std::uint8_t* b = data + aedat2::kRecordBytes * i;
            const std::uint32_t address = loadBig32(b);
            const std::uint32_t stamp = loadBig32(b + 4);
            // The time, stepping forward as it mostly does, else by the rule.
            Aedat2State next = s;
            const auto step = static_cast<std::int32_t>(stamp - static_cast<std::uint32_t>(s.last));
            std::uint64_t t;
            if (step >= 0 && s.haveTime) {
                t = s.last + static_cast<std::uint32_t>(step);
                next.last = t;
            } else {
                t = next.advance(stamp);
            }
            std::uint32_t x, y, polarity;
            if constexpr (layout == aedat2::Layout::Davis) {
                if ((address & (aedat2::kDavisNotPolarity | aedat2::kDavisExternal)) != 0) [[unlikely]] {
                    // An APS or IMU sample, or an external input event.
                    if ((address & aedat2::kDavisNotPolarity) == 0) {
                        const std::uint32_t kind = address & (aedat2::kDavisExternal - 1);
                        if (kind == aedat2::kDavisExternalFalling) sink.trigger(t, 0, 0);
                        if (kind == aedat2::kDavisExternalRising || kind == aedat2::kDavisExternalPulse) sink.trigger(t, 0, 1);
                    }
                    s = next;
                    continue;
                }
                const std::uint32_t storedY = (address >> 22) & 0x1FFu;
                const std::uint32_t storedX = (address >> 12) & 0x3FFu;
                if (storedX >= width || storedY >= height) [[unlikely]] {
                    ++dropped;
                    s = next;
                    continue;
                }
                x = width - 1 - storedX;
                y = height - 1 - storedY;
                polarity = (address >> 11) & 1u;
            } else {
                if ((address & ~(aedat2::kDvs128Bits & ~aedat2::kDvs128Sync)) != 0) [[unlikely]] {
                    if ((address & ~aedat2::kDvs128Bits) != 0) {
                        damaged += aedat2::kRecordBytes;
                    } else {
                        sink.trigger(t, 0, 1);
                    }
                    s = next;
                    continue;
                }
                x = (address >> 1) & 0x7Fu;
                y = 127 - ((address >> 8) & 0x7Fu);
                polarity = address & 1u;
            }
            if (t >= stop) [[unlikely]] {
                sink.stopped = true;
                break;
            }
            s = next;
            if constexpr (RunSink<Sink>) {
                tally.add(t, 0, 0);  // no extent: the chip's size is known (event_sink.h)
            } else {
                cursor = sink.event(cursor, t, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                    static_cast<std::uint8_t>(polarity));
            }
        }
        if constexpr (RunSink<Sink>) cursor = sink.run(cursor, tally.run);
        if (dropped != 0) noteTo(sink, FileReadNote::Kind::DroppedEvents, dropped);
        if (damaged != 0) noteTo(sink, FileReadNote::Kind::DamagedData, damaged);
        state = s;
        sink.settle(cursor);
        return i * aedat2::kRecordBytes;
    }

    const aedat2::Chip chip_;
};

}  // namespace quorvel
