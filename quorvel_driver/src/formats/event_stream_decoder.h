// EventStreamDecoder: turns the events of an Event Stream file of DVS or
// ATIS events (event_stream_format.h) into events pushed into a sink (sink
// interface in event_sink.h). Event Stream holds no triggers; of ATIS only
// the change detections are events (exposure measurements are left out).
//
// The data is a stream of bytes to the decoder: a decode may begin and end
// anywhere, an event cut by its end held in the state, so that the reader's
// chunks of fixed size need not meet events. Times only go forward (every
// byte adds a delta), so every item from a state on is at or after its
// time. A decode begun from a guess (State{}) at a byte that is not an
// event's start reads wrong events until its bytes fall in step with the
// events again, which they do at the first place where it and the true
// decoding stand at the same byte with nothing held; the opening pass keeps
// what it found only from where the two states agree.
//
// Every byte costs about the same, however long the pause it adds.
//
// What the decoder notes (event_sink.h): events outside the sensor as
// dropped events (faery refuses them); an event cut by the end of the data
// as truncation.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "formats/event_sink.h"
#include "formats/event_stream_format.h"
#include "formats/state_offset.h"
#include "quorvel/records.h"

namespace quorvel {

struct EventStreamState {
    std::uint64_t t = 0;      // the running time, with the delta of an event held
    std::uint8_t held = 0;    // bytes of an event cut by a decode's end, its time byte first
    std::array<std::uint8_t, event_stream::kEventBytes - 1> bytes{};

    friend bool operator==(const EventStreamState& a, const EventStreamState& b) {
        return a.t == b.t && a.held == b.held && std::equal(a.bytes.begin(), a.bytes.begin() + a.held, b.bytes.begin());
    }

    // No item from this state on is before this time...
    std::uint64_t lowerBound() const { return t; }
    // ... and none given out so far is after this one.
    std::uint64_t upperBoundSoFar() const { return t; }

    // For decoding from a guess (formats/state_offset.h): times are a
    // running sum, so a guess in step with the events lies a constant
    // behind; no rule looks at the time itself.
    std::optional<StateOffset> offsetTo(const EventStreamState& truth) const {
        if (truth.t < t || truth.held != held || !std::equal(bytes.begin(), bytes.begin() + held, truth.bytes.begin())) {
            return std::nullopt;
        }
        return StateOffset{truth.t - t, 0};
    }
    void shift(const StateOffset& offset) { t += offset.timeUs; }
    bool offsetHoldsUntil(const EventStreamState&, const StateOffset&) const { return true; }
};

class EventStreamDecoder {
public:
    using State = EventStreamState;
    // Chunk bounds come from the states: times never go back.
    static constexpr bool kTimeOrdered = true;
    static constexpr std::uint64_t kOrderSlackUs = 0;
    static constexpr bool kMayBeOutOfOrder = false;
    // A decode may begin at any byte (the state holds what was cut).
    static constexpr std::size_t kWordBytes = 1;

    // `type`: Dvs or Atis. width and height: the sensor of the header.
    EventStreamDecoder(event_stream::Type type, unsigned width, unsigned height)
        : atis_(type == event_stream::Type::Atis), width_(width), height_(height) {}

    // Decodes data[0, size): returns the bytes consumed, all of them, or
    // fewer when it stopped (and set sink.stopped) right before a byte that
    // would take the time to sink.stopAt or past it: every later item is at
    // or past sink.stopAt.
    template <EventSink Sink>
    std::size_t decode(const std::uint8_t* data, std::size_t size, EventStreamState& state, Sink& sink,
                       bool endOfData = true) const {
        return atis_ ? decodeAs<true>(data, size, state, sink, endOfData) : decodeAs<false>(data, size, state, sink, endOfData);
    }

private:
    // What a time byte is: the time it adds, and whether an event's x and y
    // follow it (and whether that event is a change detection, of which
    // polarity).
    struct TimeByte {
        std::uint64_t deltaUs = 0;
        bool event = false;       // four bytes of x and y follow
        bool counts = false;      // the event is one of the sensor's changes
        std::uint8_t polarity = 0;
    };

    template <bool atis>
    [[gnu::always_inline]] static TimeByte timeByte(std::uint8_t b) {
        if constexpr (atis) {
            if (b >= event_stream::kAtisFirstOverflow) return {event_stream::kAtisOverflowUnitUs * (b & 3u), false, false, 0};
            return {static_cast<std::uint64_t>(b >> 2), true, (b & 1u) == 0, static_cast<std::uint8_t>((b >> 1) & 1u)};
        } else {
            if (b == event_stream::kDvsOverflow) return {event_stream::kDvsOverflowUs, false, false, 0};
            if (b == event_stream::kDvsReset) return {};
            return {static_cast<std::uint64_t>(b >> 1), true, true, static_cast<std::uint8_t>(b & 1u)};
        }
    }

    // The x and y after an event's time byte: two u16 read as one u32.
    [[gnu::always_inline]] static std::pair<std::uint16_t, std::uint16_t> positionOf(const std::uint8_t* event) {
        std::uint32_t position;
        std::memcpy(&position, event + 1, 4);  // little-endian, as the machine (event_sink.h)
        return {static_cast<std::uint16_t>(position), static_cast<std::uint16_t>(position >> 16)};
    }

    // What an event is held against; the events counted (for a sink that
    // takes their number only) and dropped.
    struct Limits {
        unsigned width;
        unsigned height;
        std::uint64_t counted = 0;
        std::uint64_t dropped = 0;
    };

    // The event whose time byte (read as `kind`) and position are at
    // `event`, at time `t`.
    template <class Sink>
    [[gnu::always_inline]] static void give(const std::uint8_t* event, const TimeByte& kind, std::uint64_t t, Sink& sink,
                                             typename Sink::Cursor& cursor, Limits& limits) {
        if (!kind.counts) return;
        const auto [x, y] = positionOf(event);
        if (x >= limits.width || y >= limits.height) [[unlikely]] {
            ++limits.dropped;
            return;
        }
        if constexpr (Sink::kEventUse == EventUse::Count) {
            ++limits.counted;
        } else {
            cursor = sink.event(cursor, t, x, y, kind.polarity);
        }
    }

    // Room asked of a sink at a time.
    static constexpr std::size_t kRoomStep = 4096;

    // The whole events of data[i, size) as records written straight into
    // the sink's room, up to the stop or the room's end; returns where it
    // ended (`t` the time there, `stopped` when it stopped before a byte
    // that would take the time to `stop`).
    template <bool atis, WritesRecords Sink>
    static std::size_t writeRecords(const std::uint8_t* data, std::size_t size, std::size_t i, std::uint64_t& t,
                                    std::uint64_t stop, Sink& sink, EventRecord*& cursor, Limits& limits,
                                    bool& stopped) {
        while (size - i >= event_stream::kEventBytes) {
            cursor = sink.makeRoom(cursor, std::min<std::size_t>((size - i) / event_stream::kEventBytes, kRoomStep));
            std::size_t room = sink.room(cursor);
            if (room == 0) return i;  // no more allowed: the word-by-word loop drops them
            EventRecord* out = cursor;
            while (room != 0 && size - i >= event_stream::kEventBytes) {
                const std::uint8_t* e = data + i;
                const TimeByte kind = timeByte<atis>(e[0]);
                const std::uint64_t next = t + kind.deltaUs;
                if (next >= stop) [[unlikely]] {
                    stopped = true;
                    cursor = out;
                    return i;
                }
                t = next;
                if (!kind.event) [[unlikely]] {
                    ++i;
                    continue;
                }
                i += event_stream::kEventBytes;
                if (!kind.counts) continue;
                const auto [x, y] = positionOf(e);
                if (x >= limits.width || y >= limits.height) [[unlikely]] {
                    ++limits.dropped;
                    continue;
                }
                storeRecord(out++, t, x, y, kind.polarity);
                --room;
            }
            cursor = out;
        }
        return i;
    }

    // The DVS events of data[i, size) counted into `limits`, up to the first
    // byte that is no event's time byte or that would take the time to
    // `stop`, or the last whole event; returns where it ended, `t` the time
    // there. Inside the sensor or not is counted without a branch.
    static std::size_t countChanges(const std::uint8_t* data, std::size_t size, std::size_t i, std::uint64_t& t,
                                    std::uint64_t stop, Limits& limits) {
        std::uint64_t time = t, inside = 0, outside = 0;
        for (; size - i >= event_stream::kEventBytes; i += event_stream::kEventBytes) {
            const std::uint8_t b = data[i];
            const std::uint64_t next = time + (b >> 1);
            if (b >= event_stream::kDvsReset || next >= stop) break;
            time = next;
            const auto [x, y] = positionOf(data + i);
            const std::uint64_t in = (x < limits.width ? 1u : 0u) & (y < limits.height ? 1u : 0u);
            inside += in;
            outside += in ^ 1u;
        }
        t = time;
        limits.counted += inside;
        limits.dropped += outside;
        return i;
    }

    template <bool atis, EventSink Sink>
    std::size_t decodeAs(const std::uint8_t* data, std::size_t size, EventStreamState& state, Sink& sink,
                         bool endOfData) const {
        // Locals stay in registers: the state, the cursor, and what the
        // loop compares with (the stores of events may alias the members).
        EventStreamState s = state;
        typename Sink::Cursor cursor = sink.cursor();
        const std::uint64_t stop = sink.stopAt;
        Limits limits{width_, height_};
        std::size_t i = 0;
        bool stopped = false;

        if (s.t >= stop) {
            sink.stopped = true;  // already there: nothing from here on is before the stop
            return 0;
        }
        if (s.held != 0) {
            // An event begun by the previous decode, its time added.
            const std::size_t need = event_stream::kEventBytes - s.held;
            if (size < need) {
                std::memcpy(s.bytes.data() + s.held, data, size);
                s.held = static_cast<std::uint8_t>(s.held + size);
                i = size;
            } else {
                std::uint8_t event[event_stream::kEventBytes];
                std::memcpy(event, s.bytes.data(), s.held);
                std::memcpy(event + s.held, data, need);
                give(event, timeByte<atis>(event[0]), s.t, sink, cursor, limits);
                s.held = 0;
                i = need;
            }
        }
        if constexpr (WritesRecords<Sink>) {
            // Every time from here to the stop is kept: records straight
            // into the room, made a step at a time.
            if (s.held == 0 && stop != 0 && sink.keepsAll(s.t, stop - 1)) {
                i = writeRecords<atis>(data, size, i, s.t, stop, sink, cursor, limits, stopped);
            }
        } else if constexpr (Sink::kEventUse == EventUse::Count && !atis) {
            // Only their number: the common run counted in a loop of its own.
            if (s.held == 0) i = countChanges(data, size, i, s.t, stop, limits);
        }
        while (i < size && !stopped) {
            const TimeByte kind = timeByte<atis>(data[i]);
            const std::uint64_t t = s.t + kind.deltaUs;
            if (t >= stop) [[unlikely]] {
                stopped = true;
                break;
            }
            s.t = t;
            if (!kind.event) [[unlikely]] {
                ++i;
                continue;
            }
            if (size - i < event_stream::kEventBytes) [[unlikely]] {
                // Cut by the end of this decode: held, its time added.
                s.held = static_cast<std::uint8_t>(size - i);
                std::memcpy(s.bytes.data(), data + i, s.held);
                i = size;
                break;
            }
            give(data + i, kind, t, sink, cursor, limits);
            i += event_stream::kEventBytes;
        }
        if (endOfData && i == size && s.held != 0) noteTo(sink, FileReadNote::Kind::Truncated, s.held);
        if constexpr (Sink::kEventUse == EventUse::Count) cursor = sink.counted(cursor, limits.counted);
        if (limits.dropped != 0) noteTo(sink, FileReadNote::Kind::DroppedEvents, limits.dropped);
        if (stopped) sink.stopped = true;
        state = s;
        sink.settle(cursor);
        return i;
    }

    const bool atis_;
    const unsigned width_;
    const unsigned height_;
};

}  // namespace quorvel
