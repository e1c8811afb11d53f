// Aedat31Decoder: turns the packets of an AEDAT 3.1 file (aedat31_format.h)
// into events and triggers pushed into a sink (sink interface in
// event_sink.h): the polarity packets of one source as events, its special
// packets' trigger edges as triggers; packets of other types and sources
// are skipped by their size.
//
// The data is a stream of bytes to the decoder: a decode may begin and end
// anywhere, a header or event cut by its end held in the state, so that
// the reader's chunks of fixed size need not meet packets.
//
// Rules chosen where the format notes leave things unverified:
// - A header that no writer could have written (aedat31_format.h's
//   isPlausible: sizes out of bounds, capacity and number apart) is damage:
//   the decoder then looks, byte by byte, for the next header of a packet
//   of the events it reads (polarity or special events of its source, of 8
//   bytes with the timestamp at 4, capacity and number equal), and goes on
//   from there; a mere plausible header will not do, as the bytes of a
//   header one byte on are plausible too. A decode from a state that does
//   not know where packets begin (State{}) looks for one the same way.
// - Time is overflow << 31 | timestamp, within each packet. A timestamp
//   reset (special event 1) restarts the device's clock: the times after
//   it are counted from the latest time given before it, so that they go
//   on from there. A timestamp wrap (special event 0) needs nothing: the
//   overflow of the packets after it says it.
// - Invalid events (bit 0 clear) are skipped, as libcaer skips them.
//
// What the decoder notes (event_sink.h): bytes searched through for a
// header as damaged data; a packet of polarity or special events laid out
// otherwise (another event size or timestamp place), which cannot be
// read, as a skipped packet; events with a negative timestamp or outside
// the sensor as dropped events; a header, event or packet cut by the end
// of the data as truncation.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "formats/aedat31_format.h"
#include "formats/caer_polarity_format.h"
#include "formats/event_sink.h"
#include "formats/state_offset.h"

namespace quorvel {

struct Aedat31State {
    enum class Place : std::uint8_t {
        Searching,  // for a plausible packet header, byte by byte
        Header,     // a packet header comes next
        Events,     // inside a packet whose events are read
        Skipping,   // inside a packet left out
    };
    Place place = Place::Searching;
    std::uint8_t held = 0;                                          // bytes of a header or an event cut by a decode's end
    std::array<std::uint8_t, aedat31::kPacketHeaderBytes> bytes{};  // those bytes
    bool special = false;                                           // the packet read holds special events (else polarity)
    std::uint32_t overflow = 0;                                     // of the packet read
    std::uint64_t remaining = 0;                                    // bytes of the packet left (Events, Skipping)
    std::uint64_t resetBase = 0;                                    // added to every time since the last timestamp reset
    std::uint64_t latest = 0;                                       // the latest time given, the reset base included

    // The state of a file's data start: a packet header comes first.
    static Aedat31State atDataStart() {
        Aedat31State s;
        s.place = Place::Header;
        return s;
    }

    friend bool operator==(const Aedat31State& a, const Aedat31State& b) {
        return a.place == b.place && a.held == b.held &&
               std::equal(a.bytes.begin(), a.bytes.begin() + a.held, b.bytes.begin()) && a.special == b.special &&
               a.overflow == b.overflow && a.remaining == b.remaining && a.resetBase == b.resetBase &&
               a.latest == b.latest;
    }

    // For decoding from a guess (formats/state_offset.h): once the guess
    // has found the packets, the two differ only in what the resets before
    // put under every time, and so in the latest time by as much.
    std::optional<StateOffset> offsetTo(const Aedat31State& truth) const {
        if (truth.resetBase < resetBase || truth.latest < latest ||
            truth.resetBase - resetBase != truth.latest - latest) {
            return std::nullopt;
        }
        const StateOffset offset{truth.resetBase - resetBase, 0};
        Aedat31State moved = *this;
        moved.shift(offset);
        if (!(moved == truth)) return std::nullopt;
        return offset;
    }
    void shift(const StateOffset& offset) {
        resetBase += offset.timeUs;
        latest += offset.timeUs;
    }
    bool offsetHoldsUntil(const Aedat31State&, const StateOffset&) const { return true; }
};

class Aedat31Decoder {
public:
    using State = Aedat31State;
    // Chunk bounds are exact (from every item): packets of triggers and of
    // events need not keep pace.
    static constexpr bool kTimeOrdered = false;
    static constexpr std::uint64_t kOrderSlackUs = 0;
    // Polarity packets are meant to follow in time order; a file whose do
    // not is read through a sorted copy.
    static constexpr bool kMayBeOutOfOrder = true;
    // A decode may begin at any byte (the state holds what was cut).
    static constexpr std::size_t kWordBytes = 1;
    // Triggers are read from a copy the opening pass makes: their packets
    // need not keep pace with the polarity packets.
    static constexpr bool kTriggersApart = true;

    // `source`: the source whose packets are read, or -1 for any. width and
    // height: the sensor; events outside are dropped.
    Aedat31Decoder(int source, unsigned width, unsigned height) : source_(source), width_(width), height_(height) {}

    // Decodes data[0, size): returns the bytes consumed, all of them, or
    // fewer when it stopped (and set sink.stopped) right before a polarity
    // event at or past sink.stopAt. Only in a file whose events are in time
    // order does that mean no later event is before it; the readers stop
    // only in such files. Triggers never stop it: the readers take them
    // from a copy.
    template <EventSink Sink>
    std::size_t decode(const std::uint8_t* data, std::size_t size, Aedat31State& state, Sink& sink,
                       bool endOfData = true) const {
        using Place = Aedat31State::Place;
        // Locals stay in registers: the state, the cursor, and what the
        // loop compares with (the stores of events may alias the members).
        Aedat31State s = state;
        typename Sink::Cursor cursor = sink.cursor();
        EventRunTally tally;  // for a sink that takes the events summed up
        Limits limits{sink.stopAt, width_, height_};
        std::uint64_t damaged = 0, skipped = 0;
        bool stopped = false;
        std::size_t i = 0;
        while (i < size && !stopped) {
            switch (s.place) {
            case Place::Skipping: {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(s.remaining, size - i));
                i += n;
                s.remaining -= n;
                if (s.remaining == 0) s.place = Place::Header;
                break;
            }
            case Place::Events: {
                if (s.held == 0) {
                    // Whole events where they lie: the common run in a loop
                    // of its own, then one by one.
                    std::size_t whole =
                        static_cast<std::size_t>(std::min<std::uint64_t>(s.remaining, size - i)) / aedat31::kEventBytes;
                    if (!s.special) {
                        const std::size_t run = forwardEvents(data + i, whole, s, sink, cursor, tally, limits);
                        i += run * aedat31::kEventBytes;
                        s.remaining -= run * aedat31::kEventBytes;
                        whole -= run;
                    }
                    for (std::size_t k = 0; k < whole; ++k) {
                        if (!takeEvent(data + i, s, sink, cursor, tally, limits, stopped)) break;
                        i += aedat31::kEventBytes;
                        s.remaining -= aedat31::kEventBytes;
                    }
                    if (stopped) break;
                    if (s.remaining == 0) {
                        s.place = Place::Header;
                    } else if (i < size && size - i < aedat31::kEventBytes) {
                        s.held = static_cast<std::uint8_t>(size - i);
                        std::memcpy(s.bytes.data(), data + i, s.held);
                        i = size;
                    }
                    break;
                }
                // An event begun by the previous decode.
                const std::size_t need = aedat31::kEventBytes - s.held;
                if (size - i < need) {
                    std::memcpy(s.bytes.data() + s.held, data + i, size - i);
                    s.held = static_cast<std::uint8_t>(s.held + (size - i));
                    i = size;
                    break;
                }
                std::uint8_t event[aedat31::kEventBytes];
                std::memcpy(event, s.bytes.data(), s.held);
                std::memcpy(event + s.held, data + i, need);
                if (!takeEvent(event, s, sink, cursor, tally, limits, stopped)) break;
                i += need;
                s.held = 0;
                s.remaining -= aedat31::kEventBytes;
                if (s.remaining == 0) s.place = Place::Header;
                break;
            }
            case Place::Header:
            case Place::Searching: {
                const std::uint8_t* header = nullptr;
                bool inPlace = false;
                if (s.held == 0 && size - i >= aedat31::kPacketHeaderBytes) {
                    header = data + i;
                    inPlace = true;
                } else {
                    const std::size_t add = std::min(aedat31::kPacketHeaderBytes - s.held, size - i);
                    std::memcpy(s.bytes.data() + s.held, data + i, add);
                    s.held = static_cast<std::uint8_t>(s.held + add);
                    i += add;
                    if (s.held < aedat31::kPacketHeaderBytes) break;
                    header = s.bytes.data();
                }
                const aedat31::PacketHeader packet = aedat31::loadPacketHeader(header);
                if (!aedat31::isPlausible(packet) || (s.place == Place::Searching && !isReadPacket(packet))) {
                    // Damage: on by one byte, looking for the next header.
                    s.place = Place::Searching;
                    ++damaged;
                    if (inPlace) {
                        ++i;
                    } else {
                        std::memmove(s.bytes.data(), s.bytes.data() + 1, aedat31::kPacketHeaderBytes - 1);
                        s.held = aedat31::kPacketHeaderBytes - 1;
                    }
                    break;
                }
                if (inPlace) i += aedat31::kPacketHeaderBytes;
                s.held = 0;
                s.remaining = packet.eventBytes();
                const bool ours = source_ < 0 || packet.source == source_;
                const bool events = packet.type == aedat31::kPolarityType || packet.type == aedat31::kSpecialType;
                const bool readable = packet.eventSize == static_cast<std::int32_t>(aedat31::kEventBytes) &&
                                      packet.timestampOffset == static_cast<std::int32_t>(aedat31::kTimestampOffset);
                if (ours && events && !readable) ++skipped;
                s.place = s.remaining == 0 ? Place::Header : ours && events && readable ? Place::Events : Place::Skipping;
                s.special = packet.type == aedat31::kSpecialType;
                s.overflow = static_cast<std::uint32_t>(packet.overflow);
                break;
            }
            }
        }
        if (endOfData && i == size) {
            // What the data's end cut: a header or an event begun, a packet
            // not done; bytes searched but too few to hold a header.
            if (s.place == Place::Searching) {
                damaged += s.held;
            } else if (s.held != 0 || s.remaining != 0) {
                noteTo(sink, FileReadNote::Kind::Truncated, s.held);
            }
        }
        if constexpr (RunSink<Sink>) cursor = sink.run(cursor, tally.run);
        if (damaged != 0) noteTo(sink, FileReadNote::Kind::DamagedData, damaged);
        if (limits.dropped != 0) noteTo(sink, FileReadNote::Kind::DroppedEvents, limits.dropped);
        if (skipped != 0) noteTo(sink, FileReadNote::Kind::SkippedPacket, skipped);
        if (stopped) sink.stopped = true;
        state = s;
        sink.settle(cursor);
        return i;
    }

private:
    // What an event is held against, and the events dropped.
    struct Limits {
        std::uint64_t stop;
        unsigned width;
        unsigned height;
        std::uint64_t dropped = 0;
    };

    // The event at `bytes` into `sink`: false when the decode stops before
    // it (then `stopped`).
    template <class Sink>
    [[gnu::always_inline]] static bool takeEvent(const std::uint8_t* bytes, Aedat31State& s, Sink& sink,
                                                  typename Sink::Cursor& cursor, EventRunTally& tally, Limits& limits,
                                                  bool& stopped) {
        const caer::PolarityEvent e = caer::loadPolarityEvent(bytes);
        if (!e.valid) return true;
        if (e.timestampUs < 0) {
            ++limits.dropped;
            return true;
        }
        const std::uint64_t t =
            s.resetBase + ((static_cast<std::uint64_t>(s.overflow) << 31) | static_cast<std::uint32_t>(e.timestampUs));
        if (s.special) [[unlikely]] {
            std::uint32_t word;
            std::memcpy(&word, bytes, 4);
            const unsigned type = (word >> 1) & 0x7Fu;
            if (type == aedat31::kTimestampReset) {
                s.resetBase = s.latest;
            } else if (const aedat31::TriggerEdge edge = aedat31::triggerEdge(type); edge.isTrigger) {
                sink.trigger(t, edge.channel, edge.value);
                s.latest = std::max(s.latest, t);
            }
            return true;
        }
        if (e.x >= limits.width || e.y >= limits.height) [[unlikely]] {
            ++limits.dropped;
            return true;
        }
        if (t >= limits.stop) [[unlikely]] {
            stopped = true;
            return false;
        }
        s.latest = std::max(s.latest, t);
        if constexpr (RunSink<Sink>) {
            tally.add(t, e.x, e.y);
        } else {
            cursor = sink.event(cursor, t, e.x, e.y, e.polarity);
        }
        return true;
    }

    // What a polarity event is, when it is valid, inside the sensor, at or
    // after `latest` and before the stop: its time and pixel.
    [[gnu::always_inline]] static RecordEvent forwardEvent(const std::uint8_t* bytes, std::uint64_t base,
                                                            std::uint64_t latest, const Limits& limits) {
        std::uint32_t word;
        std::int32_t stamp;
        std::memcpy(&word, bytes, 4);
        std::memcpy(&stamp, bytes + 4, 4);
        const std::uint32_t x = word >> 17;
        const std::uint32_t y = (word >> 2) & 0x7FFFu;
        const std::uint64_t t = base + static_cast<std::uint32_t>(stamp);
        // Tests in arithmetic, ending in one branch: the loops' values stay
        // in registers.
        const bool other = ((~word & 1u) | (static_cast<std::uint32_t>(stamp) >> 31) | (x >= limits.width ? 1u : 0u) |
                            (y >= limits.height ? 1u : 0u) | (t >= limits.stop ? 1u : 0u) | (t < latest ? 1u : 0u)) != 0;
        if (other) return {};
        return {true, t, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), static_cast<std::uint8_t>((word >> 1) & 1u)};
    }

    // Valid polarity events in time order inside the sensor and before the
    // stop, of the `count` at `data`, into `sink` (or the tally): returns how
    // many there were before the first that is not one. Their times never go
    // back, so that a sink that keeps the first one's time up to the stop
    // keeps them all: they are written straight into its room.
    template <class Sink>
    [[gnu::always_inline]] static std::size_t forwardEvents(const std::uint8_t* data, std::size_t count, Aedat31State& s,
                                                            Sink& sink, typename Sink::Cursor& cursor,
                                                            EventRunTally& tally, const Limits& limits) {
        const std::uint64_t base = s.resetBase + (static_cast<std::uint64_t>(s.overflow) << 31);
        std::uint64_t latest = s.latest;
        std::size_t k = 0;
        if constexpr (RunSink<Sink>) {
            std::uint64_t first = 0;
            std::uint32_t maxX = 0, maxY = 0;
            for (; k < count; ++k) {
                const RecordEvent e = forwardEvent(data + aedat31::kEventBytes * k, base, latest, limits);
                if (!e.is) break;
                latest = e.t;
                first = k == 0 ? e.t : first;
                maxX = e.x > maxX ? e.x : maxX;
                maxY = e.y > maxY ? e.y : maxY;
            }
            if (k != 0) {
                tally.addInOrder(first, latest, k);
                tally.run.maxX = std::max(tally.run.maxX, maxX);
                tally.run.maxY = std::max(tally.run.maxY, maxY);
            }
        } else if constexpr (WritesRecords<Sink>) {
            const std::uint8_t* const end = data + aedat31::kEventBytes * count;
            const std::uint8_t* const ended = writeRecordRun<aedat31::kEventBytes>(
                data, end, limits.stop, sink, cursor,
                [&](const std::uint8_t* event) { return forwardEvent(event, base, latest, limits); },
                [&](const RecordEvent& e) { latest = e.t; });
            k = static_cast<std::size_t>(ended - data) / aedat31::kEventBytes;
        } else {
            for (; k < count; ++k) {
                const RecordEvent e = forwardEvent(data + aedat31::kEventBytes * k, base, latest, limits);
                if (!e.is) break;
                latest = e.t;
                cursor = sink.event(cursor, e.t, e.x, e.y, e.polarity);
            }
        }
        s.latest = latest;
        return k;
    }

    // A header of a packet of the events read, as a search takes it.
    bool isReadPacket(const aedat31::PacketHeader& packet) const {
        return (packet.type == aedat31::kPolarityType || packet.type == aedat31::kSpecialType) &&
               (source_ < 0 || packet.source == source_) &&
               packet.eventSize == static_cast<std::int32_t>(aedat31::kEventBytes) &&
               packet.timestampOffset == static_cast<std::int32_t>(aedat31::kTimestampOffset);
    }

    const int source_;
    const unsigned width_;
    const unsigned height_;
};

}  // namespace quorvel
