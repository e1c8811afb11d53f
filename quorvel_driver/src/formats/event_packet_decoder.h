// What the decoders of EventPacket payloads share (one decoder per
// encoding: evt3_packet_decoder.h, libcaer_packet_decoder.h,
// libcaer_cmp_packet_decoder.h), and their contract with the bag reader.
//
// A bag's packets are decoded one after the other in log-time order, with
// one decoder state carried across them (some encodings keep decoding
// state from packet to packet, and EVT 3.0's packets are cut at any word).
// A decoder has:
//   State                       copied into checkpoints at packet starts
//   begin(packet, state)        before decoding a packet from its first byte
//   decode(packet, from, state, sink)
//                               decodes packet.payload from byte `from` and
//                               returns where it ended: the payload's size
//                               (a trailing part of a word passed over), or
//                               less when it stopped at sink.stopAt (as the
//                               file decoders do, event_sink.h), with
//                               sink.stopped set
//   kTimeOrdered, kOrderSlackUs, kMayBeOutOfOrder
//                               as for the file decoders (indexed_file_reader.h)
// and on the State what the opening pass needs to count packets on several
// threads from guessed states (formats/state_offset.h), and for a decoder in
// time order lowerBound() and upperBoundSoFar().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/byte_cursor.h"
#include "formats/state_offset.h"

namespace quorvel {

// One EventPacket as its decoder sees it.
struct PacketView {
    std::uint64_t timeBaseNs = 0;  // the message's time_base
    ByteSpan payload;
    // Packets were lost right before this one (its seq is more than one past
    // the previous packet's).
    bool afterGap = false;
};

// What the opening pass needs of the state of a decoder whose times are
// absolute (no wraps of a counter to tell apart): two states decode alike
// only when they are equal.
template <class State>
struct EqualStatesDecodeAlike {
    friend bool operator==(const EqualStatesDecodeAlike&, const EqualStatesDecodeAlike&) = default;
    std::optional<StateOffset> offsetTo(const State& truth) const {
        if (!(static_cast<const State&>(*this) == truth)) return std::nullopt;
        return StateOffset{};
    }
    void shift(const StateOffset&) {}
    bool offsetHoldsUntil(const State&, const StateOffset&) const { return true; }
};

}  // namespace quorvel
