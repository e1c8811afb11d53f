// Evt3PacketDecoder: the "evt3" payloads of EventPackets, which together
// are one EVT 3.0 stream cut into packets at any word (a packet may start
// with a vector whose row and base were set in the packet before). So they
// are decoded by the EVT 3.0 decoder itself (evt3_decoder.h, with its
// block paths), with one state across packets: the events and times are
// exactly those of the stream the payloads make when joined.
//
// Lost packets (a gap in seq) are the one thing a joined stream does not
// show. Time passed while they went by, possibly more than the half range
// that tells a wrap of the 24-bit counter from damage, and the row and base
// x of the words after them were set in the lost words. So after a gap,
// items are dropped until the next TIME_HIGH, which is taken as a forward
// step from the time high in force (a wrap when it is below it; any number
// of wraps during the gap cannot be seen), and events until the next
// ADDR_Y, vectors until the next VECT_BASE_X.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "formats/event_packet_decoder.h"
#include "formats/evt3_decoder.h"

namespace quorvel {

struct Evt3PacketState {
    Evt3State words;
    // Packets were lost and no TIME_HIGH has come since.
    bool resync = false;

    std::uint64_t lowerBound() const { return words.lowerBound(); }
    std::uint64_t upperBoundSoFar() const { return words.upperBoundSoFar(); }

    friend bool operator==(const Evt3PacketState&, const Evt3PacketState&) = default;

    std::optional<StateOffset> offsetTo(const Evt3PacketState& truth) const {
        if (resync != truth.resync) return std::nullopt;
        return words.offsetTo(truth.words);
    }
    void shift(const StateOffset& offset) { words.shift(offset); }
    bool offsetHoldsUntil(const Evt3PacketState& later, const StateOffset& offset) const {
        return words.offsetHoldsUntil(later.words, offset);
    }
};

class Evt3PacketDecoder {
    // Takes the items of the words before the TIME_HIGH that ends a resync,
    // and does nothing with them.
    struct DroppedItems {
        struct Cursor {};
        static constexpr EventUse kEventUse = EventUse::Ignore;
        Cursor cursor() const { return {}; }
        void settle(Cursor) {}
        Cursor event(Cursor c, std::uint64_t, std::uint16_t, std::uint16_t, std::uint8_t) { return c; }
        Cursor vector(Cursor c, std::uint64_t, std::uint16_t, std::uint8_t, std::uint32_t, std::uint32_t) { return c; }
        void trigger(std::uint64_t, std::uint8_t, std::uint8_t) {}
        std::uint64_t stopAt = std::numeric_limits<std::uint64_t>::max();
        bool stopped = false;
    };

public:
    using State = Evt3PacketState;
    static constexpr bool kTimeOrdered = Evt3Decoder::kTimeOrdered;
    static constexpr std::uint64_t kOrderSlackUs = Evt3Decoder::kOrderSlackUs;
    static constexpr bool kMayBeOutOfOrder = Evt3Decoder::kMayBeOutOfOrder;

    // width and height: the packets' sensor (sensor_size.h), cut to the
    // words' reach as for EVT 3.0 files.
    Evt3PacketDecoder(unsigned width, unsigned height, simd::Path path = simd::chosen()) : words_(width, height, path) {}

    const Evt3Decoder& wordDecoder() const { return words_; }

    void begin(const PacketView& packet, State& s) const {
        if (!packet.afterGap || !s.words.haveTime) return;
        s.resync = true;
        s.words.timeOk = false;
        s.words.yOk = false;
        s.words.baseX = Evt3State::kNoBaseX;
    }

    template <EventSink Sink>
    std::size_t decode(const PacketView& packet, std::size_t from, State& s, Sink& sink) const {
        const std::uint8_t* data = packet.payload.data;
        const std::size_t size = packet.payload.size;
        std::size_t at = from;
        if (s.resync) {
            std::size_t word = at / 2;
            const std::size_t words = size / 2;
            std::uint16_t w = 0;
            for (; word < words; ++word) {
                std::memcpy(&w, data + 2 * word, 2);
                if (static_cast<evt3::WordType>(w >> 12) == evt3::WordType::TimeHigh) break;
            }
            // The words before it move the row and base x; their items are dropped.
            DroppedItems dropped;
            words_.decode(data + at, 2 * word - at, s.words, dropped);
            if (word == words) return size;
            const unsigned current = static_cast<unsigned>(s.words.timeBase >> evt3::kTimeLowBits) & 0x0FFFu;
            const unsigned steps = ((w & 0x0FFFu) + evt3::kTimeHighRange - current) % evt3::kTimeHighRange;
            s.words.timeBase += static_cast<std::uint64_t>(steps) << evt3::kTimeLowBits;
            s.resync = false;
            at = 2 * word;  // the TIME_HIGH itself now steps by 0 and trusts the time again
        }
        at += words_.decode(data + at, size - at, s.words, sink);
        return sink.stopped ? at : size;
    }

private:
    Evt3Decoder words_;
};

}  // namespace quorvel
