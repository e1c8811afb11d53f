// DatDecoder: turns DAT records into events pushed into a sink (sink
// interface in event_sink.h). DAT holds no triggers.
//
// Record times need not be in order. A record's 32-bit time is taken as the
// nearest time to the previous believed one (so a decrease by more than half
// the range is the counter wrapping; none before zero), within the plausibility rule of
// dat_format.h; records outside the sensor are dropped. A cut-off last
// record is ignored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/dat_format.h"
#include "formats/event_sink.h"
#include "formats/jump_confirmation.h"

namespace quorvel {

struct DatState {
    std::uint64_t last = 0;  // the latest believed time, wraps included
    JumpConfirmation jump;   // candidates: 32-bit record times
    bool haveTime = false;
};

class DatDecoder {
public:
    using State = DatState;
    static constexpr bool kTimeOrdered = false;
    static constexpr bool kStopsEarly = false;

    // width/height: the sensor, each in 1..kMaxSensorSide.
    DatDecoder(unsigned width, unsigned height) : width_(width), height_(height) {}

    // Decodes the whole records of data[0, size); returns the bytes consumed.
    template <class Sink>
    std::size_t decode(const std::uint8_t* data, std::size_t size, DatState& state, Sink& sink,
                       bool /*endOfData*/ = true) const {
        // A local state stays in registers; the caller's is written once.
        DatState s = state;
        typename Sink::Cursor cursor = sink.cursor();
        const std::size_t records = size / dat::kRecordBytes;
        for (std::size_t i = 0; i < records; ++i) {
            const std::uint8_t* b = data + dat::kRecordBytes * i;
            const std::uint32_t time = load32(b);
            const std::uint32_t address = load32(b + 4);
            std::uint64_t t = 0;
            if (!believe(s, time, t)) continue;
            const std::uint32_t x = address & dat::kCoordinateMask;
            const std::uint32_t y = (address >> 14) & dat::kCoordinateMask;
            if (x < width_ && y < height_) {
                cursor = sink.event(cursor, t, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                           static_cast<std::uint8_t>((address >> 28) != 0 ? 1 : 0));
            }
        }
        state = s;
        sink.settle(cursor);
        return records * dat::kRecordBytes;
    }

private:
    static std::uint32_t load32(const std::uint8_t* b) {
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }

    // Whether the record's time is believed; sets `t` to it when so.
    static bool believe(DatState& s, std::uint32_t time, std::uint64_t& t) {
        if (!s.haveTime) {
            s.haveTime = true;
            s.last = time;
            t = time;
            return true;
        }
        const auto delta = static_cast<std::int32_t>(time - static_cast<std::uint32_t>(s.last));
        // A time before zero is not a time.
        if (delta < 0 && s.last < static_cast<std::uint64_t>(-static_cast<std::int64_t>(delta))) return false;
        const bool plausible = delta <= dat::kMaxPlausibleJumpUs && delta >= -dat::kMaxPlausibleJumpUs;
        if (plausible) {
            s.jump.clear();
        } else {
            const auto fromCandidate = static_cast<std::int32_t>(time - static_cast<std::uint32_t>(s.jump.candidate));
            const bool agrees = fromCandidate <= dat::kJumpAgreementUs && fromCandidate >= -dat::kJumpAgreementUs;
            if (!s.jump.offer(time, agrees, dat::kJumpConfirmations)) return false;
        }
        s.last = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.last) + delta);
        t = s.last;
        return true;
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
