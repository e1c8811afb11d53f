// How each reader's decoder state is written into the index cache
// (cached_file_index.h) and read back: one CachedState<State> per format,
// the pair a reader adopts the cache with.
//
// read() gives only states that decoding could have reached in a file of
// that reader's sensor, and fails otherwise (bits outside a field, a row
// taken as inside the sensor that is not, a flag that contradicts the
// times): a state read from the cache is never trusted beyond what the
// decoder itself would have made. kLayout names the layout; a change of
// it, or of what a state means, must change kLayout too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "files/cache_bytes.h"
#include "formats/aedat31_decoder.h"
#include "formats/dat_decoder.h"
#include "formats/event_stream_decoder.h"
#include "formats/evt21_decoder.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/evt3_packet_decoder.h"
#include "formats/libcaer_cmp_packet_decoder.h"
#include "formats/libcaer_packet_decoder.h"
#include "formats/text_decoder.h"

namespace quorvel {

// The sensor the states are for (as the reader's setup gives it; 0: from
// the events).
struct CachedStateSensor {
    unsigned width = 0;
    unsigned height = 0;
};

template <class State>
struct CachedState;

template <>
struct CachedState<Evt3State> {
    static constexpr const char* kLayout = "evt3-state-1";
    static void write(CacheWriter& out, const Evt3State& s) {
        out.put(s.timeBase);
        out.put(s.time);
        out.put(s.floor);
        out.put(s.highestBase);
        out.put(s.baseX);
        out.put(s.timeLow);
        out.put(s.y);
        out.put(s.vectorPolarity);
        out.put(s.haveTime);
        out.put(s.timeOk);
        out.put(s.yOk);
    }
    static bool read(CacheReader& in, Evt3State& s, const CachedStateSensor& sensor) {
        s.timeBase = in.get<std::uint64_t>();
        s.time = in.get<std::uint64_t>();
        s.floor = in.get<std::uint64_t>();
        s.highestBase = in.get<std::uint64_t>();
        s.baseX = in.get<std::uint32_t>();
        s.timeLow = in.get<std::uint32_t>();
        s.y = in.get<std::uint32_t>();
        s.vectorPolarity = in.get<std::uint32_t>();
        s.haveTime = in.getBool();
        s.timeOk = in.getBool();
        s.yOk = in.getBool();
        const std::uint64_t lowBits = evt3::kTimeLowMask;
        in.require(s.baseX <= Evt3State::kNoBaseX && s.timeLow <= lowBits && s.y <= evt3::kMaxCoordinate &&
                   s.vectorPolarity <= 1 && (s.timeBase & lowBits) == 0 && (s.highestBase & lowBits) == 0 &&
                   s.time == (s.timeBase | s.timeLow) && (!s.timeOk || s.haveTime) && (!s.yOk || s.y < sensor.height));
        return in.ok();
    }
};

// EVT 2.0 and 2.1 share one state (Evt21State is Evt2State); the format's
// name in the cache key keeps their entries apart.
template <class State, unsigned kLowBits>
struct CachedTimeBaseState {
    static void write(CacheWriter& out, const State& s) {
        out.put(s.timeBase);
        out.put(s.highestBase);
        out.put(s.haveTime);
        out.put(s.timeOk);
    }
    static bool read(CacheReader& in, State& s, const CachedStateSensor&) {
        s.timeBase = in.get<std::uint64_t>();
        s.highestBase = in.get<std::uint64_t>();
        s.haveTime = in.getBool();
        s.timeOk = in.getBool();
        constexpr std::uint64_t lowBits = (std::uint64_t{1} << kLowBits) - 1;
        in.require((s.timeBase & lowBits) == 0 && (s.highestBase & lowBits) == 0 && s.highestBase >= s.timeBase &&
                   (!s.timeOk || (s.haveTime && s.timeBase == s.highestBase)) &&
                   (s.haveTime || (s.timeBase == 0 && s.highestBase == 0)));
        return in.ok();
    }
};

template <>
struct CachedState<Evt2State> : CachedTimeBaseState<Evt2State, evt2::kTimeLowBits> {
    static constexpr const char* kLayout = "evt2-state-1";
};


template <>
struct CachedState<DatState> {
    static constexpr const char* kLayout = "dat-state-1";
    static void write(CacheWriter& out, const DatState& s) {
        out.put(s.last);
        out.put(s.restarts);
        out.put(s.haveTime);
    }
    static bool read(CacheReader& in, DatState& s, const CachedStateSensor&) {
        s.last = in.get<std::uint64_t>();
        s.restarts = in.get<std::uint64_t>();
        s.haveTime = in.getBool();
        in.require(s.haveTime || (s.last == 0 && s.restarts == 0));
        return in.ok();
    }
};

template <>
struct CachedState<TextState> {
    static constexpr const char* kLayout = "text-state-1";
    static void write(CacheWriter& out, const TextState& s) {
        out.put(s.unparsedLines);
        out.put(s.inLongLine);
    }
    static bool read(CacheReader& in, TextState& s, const CachedStateSensor&) {
        s.unparsedLines = in.get<std::uint64_t>();
        s.inLongLine = in.getBool();
        return in.ok();
    }
};

// The bytes held of a record cut by a decode's end: all of the array is
// written, and `held` must leave room in it.
template <std::size_t N>
void putHeld(CacheWriter& out, std::uint8_t held, const std::array<std::uint8_t, N>& bytes) {
    out.put(held);
    for (const std::uint8_t b : bytes) out.put(b);
}
template <std::size_t N>
void getHeld(CacheReader& in, std::uint8_t& held, std::array<std::uint8_t, N>& bytes, std::size_t maxHeld) {
    held = in.get<std::uint8_t>();
    for (std::uint8_t& b : bytes) b = in.get<std::uint8_t>();
    in.require(held <= maxHeld && held <= N);
}

template <>
struct CachedState<Aedat31State> {
    static constexpr const char* kLayout = "aedat31-state-1";
    using Place = Aedat31State::Place;
    static void write(CacheWriter& out, const Aedat31State& s) {
        out.put(static_cast<std::uint8_t>(s.place));
        putHeld(out, s.held, s.bytes);
        out.put(s.special);
        out.put(s.overflow);
        out.put(s.remaining);
        out.put(s.resetBase);
        out.put(s.latest);
    }
    static bool read(CacheReader& in, Aedat31State& s, const CachedStateSensor&) {
        const auto place = in.get<std::uint8_t>();
        in.require(place <= static_cast<std::uint8_t>(Place::Skipping));
        s.place = static_cast<Place>(place);
        // Inside a packet only an event is held; elsewhere a header.
        getHeld(in, s.held, s.bytes, s.place == Place::Events ? aedat31::kEventBytes - 1 : aedat31::kPacketHeaderBytes - 1);
        s.special = in.getBool();
        s.overflow = in.get<std::uint32_t>();
        s.remaining = in.get<std::uint64_t>();
        s.resetBase = in.get<std::uint64_t>();
        s.latest = in.get<std::uint64_t>();
        return in.ok();
    }
};

template <>
struct CachedState<EventStreamState> {
    static constexpr const char* kLayout = "es-state-1";
    static void write(CacheWriter& out, const EventStreamState& s) {
        out.put(s.t);
        putHeld(out, s.held, s.bytes);
    }
    static bool read(CacheReader& in, EventStreamState& s, const CachedStateSensor&) {
        s.t = in.get<std::uint64_t>();
        getHeld(in, s.held, s.bytes, event_stream::kEventBytes - 1);
        return in.ok();
    }
};

// The packet decoders of ROS 2 bags. A bag the cache keeps has no packet
// after a gap (the pass notes those), so no state of it resynchronises.
template <>
struct CachedState<Evt3PacketState> {
    static constexpr const char* kLayout = "evt3-packet-state-1";
    static void write(CacheWriter& out, const Evt3PacketState& s) {
        CachedState<Evt3State>::write(out, s.words);
        out.put(s.resync);
    }
    static bool read(CacheReader& in, Evt3PacketState& s, const CachedStateSensor& sensor) {
        const bool words = CachedState<Evt3State>::read(in, s.words, sensor);
        s.resync = in.getBool();
        in.require(words && !s.resync);
        return in.ok();
    }
};

template <>
struct CachedState<LibcaerPacketState> {
    static constexpr const char* kLayout = "libcaer-packet-state-1";
    static void write(CacheWriter& out, const LibcaerPacketState& s) {
        out.put(s.wrapNs);
        out.put(s.lastTimestamp);
        out.put(s.haveTimestamp);
    }
    static bool read(CacheReader& in, LibcaerPacketState& s, const CachedStateSensor&) {
        s.wrapNs = in.get<std::uint64_t>();
        s.lastTimestamp = in.get<std::int32_t>();
        s.haveTimestamp = in.getBool();
        in.require(s.wrapNs % LibcaerPacketDecoder::kWrapNs == 0 && s.lastTimestamp >= 0 &&
                   (s.haveTimestamp || (s.wrapNs == 0 && s.lastTimestamp == 0)));
        return in.ok();
    }
};

template <>
struct CachedState<LibcaerCmpPacketState> {
    static constexpr const char* kLayout = "libcaer-cmp-packet-state-1";
    static void write(CacheWriter& out, const LibcaerCmpPacketState& s) {
        out.put(s.timeOffset);
        out.put(s.x);
        out.put(s.baseY);
        out.put(s.vectorPolarity);
    }
    static bool read(CacheReader& in, LibcaerCmpPacketState& s, const CachedStateSensor&) {
        s.timeOffset = in.get<std::uint32_t>();
        s.x = in.get<std::uint32_t>();
        s.baseY = in.get<std::uint32_t>();
        s.vectorPolarity = in.get<std::uint8_t>();
        // Twelve bits each of time high and low, eleven of x; base y grows
        // by 8 from eleven bits until it reaches 2^16 (by at most 7 past it).
        in.require(s.timeOffset < (std::uint32_t{1} << 24) && s.x < (std::uint32_t{1} << 11) &&
                   s.baseY <= (std::uint32_t{1} << 16) + 7 && s.vectorPolarity <= 1);
        return in.ok();
    }
};

}  // namespace quorvel
