// LibcaerCmpPacketDecoder: the "libcaer_cmp" payloads of EventPackets, the
// cAER family's events compressed into 16-bit little-endian words, column by
// column: code = bits 15..12.
//
//   0 TIME_HIGH    bits 11..0 = time offset bits 23..12
//   1 TIME_LOW     bits 11..0 = time offset bits 11..0
//   2 ADDR_X       bits 10..0 = the current column x
//   3 ADDR_Y       bits 10..0 = y, bit 11 = polarity: one event at (x, y)
//   4 VECT_BASE_Y  bits 10..0 = base y, bit 11 = polarity of the vectors after it
//   5 VECT_8       bits 7..0 = mask: bit i is an event at (x, base y + i); then base y += 8
//   other codes    carry no event (6, a 12-bit vector, is never written)
//
// Event time (us) = time_base / 1000 + (time high << 12 | time low), the time
// high and low starting at 0 with each packet; x, base y and the vectors'
// polarity carry over from packet to packet, starting at 0 (the value a
// decoder that keeps them starts from). Events outside the packets' sensor
// are dropped. A payload of an odd length ends with half a word, passed over.
//
// Times are taken as written: a file whose events are out of time order is
// read through a sorted copy (files/sorted_events.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "formats/event_packet_decoder.h"
#include "formats/event_sink.h"

namespace quorvel {

struct LibcaerCmpPacketState : EqualStatesDecodeAlike<LibcaerCmpPacketState> {
    std::uint32_t timeOffset = 0;  // high << 12 | low, within this packet
    std::uint32_t x = 0;
    std::uint32_t baseY = 0;
    std::uint8_t vectorPolarity = 0;

    friend bool operator==(const LibcaerCmpPacketState&, const LibcaerCmpPacketState&) = default;
};

class LibcaerCmpPacketDecoder {
public:
    using State = LibcaerCmpPacketState;
    static constexpr bool kTimeOrdered = false;
    static constexpr std::uint64_t kOrderSlackUs = 0;
    static constexpr bool kMayBeOutOfOrder = true;

    LibcaerCmpPacketDecoder(unsigned width, unsigned height) : width_(width), height_(height) {}

    void begin(const PacketView&, State& s) const { s.timeOffset = 0; }

    // Stops right before a word whose event is at or past sink.stopAt (see
    // LibcaerPacketDecoder::decode for what that means).
    template <EventSink Sink>
    std::size_t decode(const PacketView& packet, std::size_t from, State& state, Sink& sink) const {
        State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        const std::uint64_t base = packet.timeBaseNs / 1000;
        const std::size_t words = packet.payload.size / 2;
        std::size_t i = from / 2;
        for (; i < words; ++i) {
            std::uint16_t w;
            std::memcpy(&w, packet.payload.data + 2 * i, 2);
            const std::uint32_t v = w & 0x0FFFu;
            switch (w >> 12) {
            case 0: s.timeOffset = (v << 12) | (s.timeOffset & 0x0FFFu); break;
            case 1: s.timeOffset = (s.timeOffset & 0xFFF000u) | v; break;
            case 2: s.x = v & 0x07FFu; break;
            case 3: {
                const std::uint32_t y = v & 0x07FFu;
                if (s.x >= width_ || y >= height_) break;
                const std::uint64_t t = base + s.timeOffset;
                if (t >= sink.stopAt) return stop(sink, cursor, state, s, i);
                cursor = sink.event(cursor, t, static_cast<std::uint16_t>(s.x), static_cast<std::uint16_t>(y),
                                    static_cast<std::uint8_t>(v >> 11));
                break;
            }
            case 4:
                s.baseY = v & 0x07FFu;
                s.vectorPolarity = static_cast<std::uint8_t>(v >> 11);
                break;
            case 5: {
                std::uint32_t mask = v & 0xFFu;
                if (s.x >= width_ || s.baseY >= height_) mask = 0;
                if (mask != 0) {
                    const std::uint64_t t = base + s.timeOffset;
                    if (t >= sink.stopAt) return stop(sink, cursor, state, s, i);
                    for (std::uint32_t bit = 0; bit < 8; ++bit) {
                        if ((mask >> bit & 1u) != 0 && s.baseY + bit < height_) {
                            cursor = sink.event(cursor, t, static_cast<std::uint16_t>(s.x),
                                                static_cast<std::uint16_t>(s.baseY + bit), s.vectorPolarity);
                        }
                    }
                }
                // Saturates, so that a long run of vectors cannot wrap back inside.
                s.baseY = s.baseY < kNoRow ? s.baseY + 8 : kNoRow;
                break;
            }
            default: break;
            }
        }
        state = s;
        sink.settle(cursor);
        return packet.payload.size;
    }

private:
    static constexpr std::uint32_t kNoRow = std::uint32_t{1} << 16;

    template <EventSink Sink>
    static std::size_t stop(Sink& sink, typename Sink::Cursor cursor, State& state, const State& s, std::size_t word) {
        sink.stopped = true;
        state = s;
        sink.settle(cursor);
        return 2 * word;
    }

    const std::uint32_t width_;
    const std::uint32_t height_;
};

}  // namespace quorvel
