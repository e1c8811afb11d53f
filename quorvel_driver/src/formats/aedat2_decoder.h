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

#include <cstddef>
#include <cstdint>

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
    static std::uint32_t loadBig32(const std::uint8_t* b) {
        return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
               (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
    }

    template <aedat2::Layout layout, EventSink Sink>
    std::size_t decodeAs(const std::uint8_t* data, std::size_t size, Aedat2State& state, Sink& sink) const {
        // A local state stays in registers; the caller's is written once.
        Aedat2State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        const std::size_t records = size / aedat2::kRecordBytes;
        std::size_t i = 0;
        for (; i < records; ++i) {
            const std::uint8_t* b = data + aedat2::kRecordBytes * i;
            const std::uint32_t address = loadBig32(b);
            const Aedat2State before = s;
            const std::uint64_t t = s.advance(loadBig32(b + 4));
            std::uint32_t x = 0, y = 0, polarity = 0;
            if constexpr (layout == aedat2::Layout::Davis) {
                if ((address & aedat2::kDavisNotPolarity) != 0) continue;  // an APS or IMU sample
                if ((address & aedat2::kDavisExternal) != 0) {
                    const std::uint32_t kind = address & (aedat2::kDavisExternal - 1);
                    if (kind == aedat2::kDavisExternalFalling) sink.trigger(t, 0, 0);
                    if (kind == aedat2::kDavisExternalRising || kind == aedat2::kDavisExternalPulse) sink.trigger(t, 0, 1);
                    continue;
                }
                const std::uint32_t storedY = (address >> 22) & 0x1FFu;
                const std::uint32_t storedX = (address >> 12) & 0x3FFu;
                if (storedX >= chip_.width || storedY >= chip_.height) {
                    noteTo(sink, FileReadNote::Kind::DroppedEvents, 1);
                    continue;
                }
                x = chip_.width - 1 - storedX;
                y = chip_.height - 1 - storedY;
                polarity = (address >> 11) & 1u;
            } else {
                if ((address & ~aedat2::kDvs128Bits) != 0) {
                    noteTo(sink, FileReadNote::Kind::DamagedData, aedat2::kRecordBytes);
                    continue;
                }
                if ((address & aedat2::kDvs128Sync) != 0) {
                    sink.trigger(t, 0, 1);
                    continue;
                }
                x = (address >> 1) & 0x7Fu;
                y = 127 - ((address >> 8) & 0x7Fu);
                polarity = address & 1u;
            }
            if (t >= sink.stopAt) {
                s = before;
                sink.stopped = true;
                break;
            }
            cursor = sink.event(cursor, t, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                static_cast<std::uint8_t>(polarity));
        }
        state = s;
        sink.settle(cursor);
        return i * aedat2::kRecordBytes;
    }

    const aedat2::Chip chip_;
};

}  // namespace quorvel
