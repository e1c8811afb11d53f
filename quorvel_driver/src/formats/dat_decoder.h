// DatDecoder: turns DAT records into events pushed into a sink (sink
// interface in event_sink.h). DAT holds no triggers.
//
// Record times are taken as written, in whatever order they come: files of
// other tools need not be sorted. The 32-bit time wraps every 71.6 minutes;
// a record's time is the one nearest to the previous record's (so a drop by
// more than half the range is a wrap), unless that would be before zero,
// when it is taken as written. Records outside the sensor are dropped. A
// cut-off last record is ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/dat_format.h"
#include "formats/event_sink.h"
#include "formats/state_offset.h"

namespace quorvel {

struct DatState {
    std::uint64_t last = 0;  // the previous record's time, wraps included
    // Records taken as written because the nearest time would be before
    // zero: the one rule that looks at absolute times.
    std::uint64_t restarts = 0;
    bool haveTime = false;

    friend bool operator==(const DatState&, const DatState&) = default;

    // For decoding from a guess (formats/state_offset.h): the times may lie
    // whole wraps apart, and the restarts are a running count. The nearest
    // time is found from the low 32 bits alone; only a restart, which looks
    // at the time itself, may tell the two apart.
    std::optional<StateOffset> offsetTo(const DatState& truth) const {
        if (truth.haveTime != haveTime || truth.last < last || (truth.last - last) % kWrapUs != 0) return std::nullopt;
        return StateOffset{truth.last - last, truth.restarts - restarts};
    }
    void shift(const StateOffset& offset) {
        last += offset.timeUs;
        restarts += offset.count;
    }
    bool offsetHoldsUntil(const DatState& later, const StateOffset& offset) const {
        return offset.timeUs == 0 || later.restarts == restarts;
    }

    static constexpr std::uint64_t kWrapUs = std::uint64_t{1} << 32;
};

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
            const std::uint64_t t = advance(s, load32(b));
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

    // The full time of a record whose 32-bit time is `time`.
    static std::uint64_t advance(DatState& s, std::uint32_t time) {
        if (!s.haveTime) {
            s.haveTime = true;
            s.last = time;
            return s.last;
        }
        const auto delta = static_cast<std::int32_t>(time - static_cast<std::uint32_t>(s.last));
        const auto back = static_cast<std::uint64_t>(-static_cast<std::int64_t>(delta));
        if (delta >= 0) {
            s.last += static_cast<std::uint64_t>(delta);
        } else if (s.last >= back) {
            s.last -= back;
        } else {
            s.last = time;  // nearer would be before zero: as written
            ++s.restarts;
        }
        return s.last;
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
