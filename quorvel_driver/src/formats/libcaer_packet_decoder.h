// LibcaerPacketDecoder: the "libcaer" payloads of EventPackets, arrays of
// the cAER family's 8-byte polarity events (caer_polarity_format.h).
//
// An event's time in nanoseconds is the packet's time_base plus 1000 times
// its timestamp, plus 2^31 us for each decrease of the timestamp within the
// packet; the reader gives it in microseconds (rounded down). Wraps are
// counted within a packet only: the driver moves time_base on by the wrap
// itself when the counter wraps between packets, so counting that wrap too
// would add 35.8 minutes twice. Nothing else carries from packet to packet.
//
// Dropped: events whose valid bit is clear, whose timestamp is negative
// (the counter never is), and events outside the packets' sensor. A payload
// whose length is not a multiple of 8 ends with a part of an event, passed
// over.
//
// The times are taken as written: a file whose events are out of time order
// is read through a sorted copy (files/sorted_events.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/caer_polarity_format.h"
#include "formats/event_packet_decoder.h"
#include "formats/event_sink.h"

namespace quorvel {

struct LibcaerPacketState : EqualStatesDecodeAlike<LibcaerPacketState> {
    std::uint64_t wrapNs = 0;    // the wraps seen in this packet so far
    std::int32_t lastTimestamp = 0;
    bool haveTimestamp = false;  // in this packet

    friend bool operator==(const LibcaerPacketState&, const LibcaerPacketState&) = default;
};

class LibcaerPacketDecoder {
public:
    using State = LibcaerPacketState;
    static constexpr bool kTimeOrdered = false;
    static constexpr std::uint64_t kOrderSlackUs = 0;
    static constexpr bool kMayBeOutOfOrder = true;

    static constexpr std::uint64_t kWrapNs = (std::uint64_t{1} << 31) * 1000;

    LibcaerPacketDecoder(unsigned width, unsigned height) : width_(width), height_(height) {}

    void begin(const PacketView&, State& s) const { s = State{}; }

    // Stops right before an event at or past sink.stopAt; only in a file
    // whose times are in order does that mean no later event is before it,
    // and the reader stops only in such files.
    template <EventSink Sink>
    std::size_t decode(const PacketView& packet, std::size_t from, State& state, Sink& sink) const {
        State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        const std::size_t events = packet.payload.size / caer::kPolarityEventBytes;
        std::size_t i = from / caer::kPolarityEventBytes;
        for (; i < events; ++i) {
            const caer::PolarityEvent e = caer::loadPolarityEvent(packet.payload.data + caer::kPolarityEventBytes * i);
            if (!e.valid || e.timestampUs < 0) continue;
            const State before = s;
            if (s.haveTimestamp && e.timestampUs < s.lastTimestamp) s.wrapNs += kWrapNs;
            s.haveTimestamp = true;
            s.lastTimestamp = e.timestampUs;
            if (e.x >= width_ || e.y >= height_) continue;
            // Wrapping arithmetic: garbage gives wrong times, never an overflow.
            const std::uint64_t t =
                (packet.timeBaseNs + s.wrapNs + 1000 * static_cast<std::uint64_t>(e.timestampUs)) / 1000;
            if (t >= sink.stopAt) {
                s = before;
                sink.stopped = true;
                break;
            }
            cursor = sink.event(cursor, t, e.x, e.y, e.polarity);
        }
        state = s;
        sink.settle(cursor);
        return sink.stopped ? i * caer::kPolarityEventBytes : packet.payload.size;
    }

private:
    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
