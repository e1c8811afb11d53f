// DatDecoder: turns DAT records into events pushed into a sink (sink
// interface in event_sink.h). DAT holds no triggers.
//
// Record times are taken as written, in whatever order they come: files of
// other tools need not be sorted. The 32-bit time wraps every 71.6 minutes
// (formats/wrapping_time32.h: a record's time is the one nearest to the
// previous record's). Records outside the sensor are dropped. A cut-off
// last record is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/dat_format.h"
#include "formats/event_sink.h"
#include "formats/wrapping_time32.h"

namespace quorvel {

// The records' times (formats/wrapping_time32.h) are the whole state.
using DatState = WrappingTime32;

class DatDecoder {
public:
    using State = DatState;
    // Chunk bounds are exact (from every event); times may be in any order.
    static constexpr bool kTimeOrdered = false;
    static constexpr std::uint64_t kOrderSlackUs = 0;
    // Times may come in any order in a valid file.
    static constexpr bool kMayBeOutOfOrder = true;
    // Where a decode may begin: whole records from the data's start.
    static constexpr std::size_t kWordBytes = 8;

    // width/height: the sensor, each in 1..kMaxSensorSide.
    DatDecoder(unsigned width, unsigned height) : width_(width), height_(height) {}

    // Decodes the whole records of data[0, size); returns the bytes consumed:
    // all whole records, or fewer when it stopped (and set sink.stopped)
    // right before an event at or past sink.stopAt. Only in a file whose
    // times are in order does that mean no later event is before it; the
    // readers stop only in such files.
    template <EventSink Sink>
    std::size_t decode(const std::uint8_t* data, std::size_t size, DatState& state, Sink& sink,
                       bool /*endOfData*/ = true) const {
        // A local state stays in registers; the caller's is written once.
        DatState s = state;
        typename Sink::Cursor cursor = sink.cursor();
        DamageNotes notes;  // for a DamageSink: told once, at the end
        const std::size_t records = size / dat::kRecordBytes;
        std::size_t i = 0;
        for (; i < records; ++i) {
            const std::uint8_t* b = data + dat::kRecordBytes * i;
            const std::uint32_t address = load32(b + 4);
            const std::uint32_t x = address & dat::kCoordinateMask;
            const std::uint32_t y = (address >> 14) & dat::kCoordinateMask;
            const DatState before = s;
            const std::uint64_t t = s.advance(load32(b));
            if (x < width_ && y < height_) {
                if (t >= sink.stopAt) {
                    s = before;
                    sink.stopped = true;
                    break;
                }
                cursor = sink.event(cursor, t, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                                    static_cast<std::uint8_t>((address >> 28) != 0 ? 1 : 0));
            } else if constexpr (DamageSink<Sink>) {
                notes.dropped(dat::kRecordBytes * i, t, 1);
            }
        }
        state = s;
        sink.settle(cursor);
        if constexpr (DamageSink<Sink>) notes.tell(sink, data);
        return i * dat::kRecordBytes;
    }

private:
    static std::uint32_t load32(const std::uint8_t* b) {
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
