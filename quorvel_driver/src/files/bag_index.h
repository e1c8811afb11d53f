// BagIndex: what the opening pass of a ROS 2 bag found (bag_index_pass.h),
// never changed once made, shared by the readers of the same file: the
// container with the topic's messages (each flagged as the pass found it),
// a checkpoint per run of messages, what the packets hold, the span and the
// sensor, and for packets out of time order their sorted copy. Or the same
// read from the index cache (cached_bag_index.h), beside a listing of the
// container made afresh.
//
// Also what every reader of a bag decodes with: decodeMessages(), which
// goes on from a position (a message, a byte of its payload, whether the
// packet was begun) with one decoder state across packets.
//
// Threads: any number of readers may use one at once; nothing in it
// changes but what its cache slot guards.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/bag_container.h"
#include "files/chunk_index.h"
#include "files/sorted_events.h"
#include "formats/event_packet_cdr.h"
#include "formats/event_packet_decoder.h"
#include "quorvel/file_report.h"

namespace quorvel {

class IndexCacheSlot;

// The first message of each run of `messages`, then their number: a run
// starts where the listed bytes before a message reach the next multiple
// of kChunkBytes, so that the runs depend on the listing alone.
inline std::vector<std::size_t> bagRunStarts(const std::vector<BagMessage>& messages) {
    std::vector<std::size_t> starts;
    std::uint64_t before = 0;    // the listed bytes of the messages before message k
    std::uint64_t previous = 0;  // of message k - 1
    for (std::size_t k = 0; k < messages.size(); ++k) {
        if (k == 0 || before / kChunkBytes != (before - previous) / kChunkBytes) starts.push_back(k);
        previous = messages[k].listedBytes;
        before += previous;
    }
    starts.push_back(messages.size());
    return starts;
}

// What every bag index holds, whatever its decoder.
struct BagIndexBase {
    virtual ~BagIndexBase() = default;

    std::shared_ptr<const BagContainer> container;
    std::vector<BagMessage> messages;  // the container's, flagged by the pass
    std::string encoding;              // of the packets read
    unsigned width = 0;                // the packets' sensor
    unsigned height = 0;
    std::uint64_t events = 0;
    std::uint64_t items = 0;  // events and triggers
    std::uint64_t start = 0;  // the span: the earliest event or trigger, and one past the latest
    std::uint64_t end = 0;
    std::unique_ptr<const SortedEvents> sorted;  // the events, when the packets are out of time order
    FileReadStatistics found;                    // what the listing and the pass met
    std::uint64_t bytesDecoded = 0;              // payload bytes, by the pass
    std::uint32_t stretches = 1;                 // counted apart (1: on one thread)
    bool fromCache = false;                      // read from the index cache, not made by a pass
    // The file's place in the index cache, for the readers that share the
    // index (empty: no cache, or a bag not kept there). The one part that
    // changes, guarding itself.
    std::shared_ptr<IndexCacheSlot> cacheSlot;
};

// A run of messages per checkpoint: Checkpoint::offset is the index of its
// first message, and the state is the decoder's before that message.
template <class State>
struct BagIndex final : BagIndexBase {
    ChunkIndex<State> runs;  // empty when `sorted` holds the events
};

// Where decoding goes on: a message, the byte of its payload, and whether
// that packet has been begun (Decoder::begin applied).
struct BagPosition {
    std::size_t message = 0;
    std::size_t offset = 0;
    bool begun = false;

    static BagPosition at(std::size_t message) { return {message, 0, false}; }
};

// Decodes the packets of messages [at, endMessage) from `state` into `sink`
// until it stops, and returns where decoding ended. Messages the pass
// flagged skipped are passed over, and so is one that no longer reads as an
// EventPacket (a file rewritten since its pass). `payloadBytes` grows by the
// bytes decoded.
template <class Decoder, class Sink>
BagPosition decodeMessages(const Decoder& decoder, BagCursor& cursor, const std::vector<BagMessage>& messages,
                           BagPosition at, std::size_t endMessage, typename Decoder::State& state, Sink& sink,
                           std::uint64_t& payloadBytes) {
    while (at.message < endMessage && !sink.stopped) {
        const BagMessage& m = messages[at.message];
        ros2::EventPacket packet;
        // A message the pass left out is still fetched, as the pass fetched
        // it: in a damaged container what a message gives may depend on
        // those read before it (sqlite_bag.cpp).
        const auto bytes = cursor.message(m);
        if ((m.flags & kMessageSkipped) != 0 || !bytes ||
            ros2::parseEventPacket(bytes->data, bytes->size, packet) != ros2::CdrResult::Ok) {
            at = BagPosition::at(at.message + 1);
            continue;
        }
        const PacketView view{packet.timeBaseNs, packet.payload, (m.flags & kMessageAfterGap) != 0};
        if (!at.begun) {
            decoder.begin(view, state);
            at.begun = true;
        }
        const std::size_t from = std::min(at.offset, packet.payload.size);
        at.offset = decoder.decode(view, from, state, sink);
        payloadBytes += at.offset - from;
        if (!sink.stopped) at = BagPosition::at(at.message + 1);
    }
    return at;
}

}  // namespace quorvel
