// Aedat4Index: what the opening pass of an AEDAT 4 file found
// (aedat4_index_pass.h), never changed once made, so that the readers of
// one file share it (shared_indexes.h): runs of consecutive packets with
// the count and times of their events, the span, the triggers copied in
// time order, the events copied so too when the file holds them out of
// order, and what the pass met that a clean file would not hold. Or the
// same read from the index cache (cached_aedat4_index.h).
//
// And the walk of a run's packets that reads take: the run's headers read
// again from its first, each event packet's body through an
// Aedat4PacketBodies.
//
// Threads: any number of readers may use one index at once; nothing in it
// changes but what its cache slot guards.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "files/aedat4_layout.h"
#include "files/aedat4_packet_bodies.h"
#include "files/chunk_index.h"
#include "files/index_cache_slot.h"
#include "files/sorted_events.h"
#include "quorvel/file_report.h"

namespace quorvel {

// A run's checkpoint state: where its bytes end (runs need not touch: the
// walk may skip a damaged stretch between two).
struct Aedat4RunEnd {
    std::uint64_t offset = 0;
    friend bool operator==(const Aedat4RunEnd&, const Aedat4RunEnd&) = default;
};

using Aedat4Run = Checkpoint<Aedat4RunEnd>;

// A run ends after about this much file, and before a packet that would
// take it past this many events (4 MiB of records): a dense packet is a run
// of its own, spanning its own times only, and a reader may keep a run of
// ordinary packets decoded.
constexpr std::uint64_t kAedat4RunBytes = 32 * 1024;
constexpr std::uint64_t kAedat4RunEvents = std::uint64_t{1} << 18;

struct Aedat4Index {
    ChunkIndex<Aedat4RunEnd> runs;  // empty when `sorted` holds the events
    std::uint64_t events = 0;
    std::uint64_t items = 0;  // events and triggers
    // The earliest time of an event or trigger, and one past the latest.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::unique_ptr<const SortedEvents> sorted;
    // The triggers in time order, each stored as an event record: channel
    // in x, value in polarity.
    std::unique_ptr<const SortedEvents> triggers;
    FileReadStatistics statistics;  // what the pass met
    std::uint64_t bytesDecoded = 0;  // of packet bodies, by the pass
    unsigned threads = 1;            // the threads the pass decompressed on
    bool fromCache = false;          // read from the index cache, not made by a pass
    // The file's place in the index cache, for the readers that share the
    // index (empty: no cache, or a file not kept there). The one part that
    // changes, guarding itself.
    std::shared_ptr<IndexCacheSlot> cacheSlot;
};

// Packet header offsets a walk may take: the header at `offset`, its
// stream and body size, when it fits in the data before `dataEnd`.
struct Aedat4PacketHeader {
    std::int32_t stream = 0;
    std::uint32_t size = 0;
    std::uint64_t body = 0;  // offset of the body
    std::uint64_t next = 0;  // of the next header
};

inline std::optional<Aedat4PacketHeader> aedat4HeaderAt(FileWindow& window, std::uint64_t offset, std::uint64_t dataEnd) {
    if (offset > dataEnd || dataEnd - offset < aedat4::kPacketHeaderBytes) return std::nullopt;
    const std::uint8_t* bytes = window.bytes(offset, aedat4::kPacketHeaderBytes);
    if (bytes == nullptr) return std::nullopt;
    std::int32_t stream = 0, size = 0;
    std::memcpy(&stream, bytes, 4);  // little-endian, as the readers require of the machine
    std::memcpy(&size, bytes + 4, 4);
    const std::uint64_t body = offset + aedat4::kPacketHeaderBytes;
    if (size < 0 || static_cast<std::uint64_t>(size) > dataEnd - body) return std::nullopt;
    return Aedat4PacketHeader{stream, static_cast<std::uint32_t>(size), body, body + static_cast<std::uint64_t>(size)};
}

// The events of run `run`'s event packets into `sink`, in file order.
// Stops early at a header that no longer fits (the file changed since it
// was indexed), or once `stop()` says so (asked between packets).
template <class Sink, class Stop>
void walkAedat4Run(Aedat4PacketBodies& bodies, const Aedat4Layout& layout, const Aedat4Run& run, Sink& sink, Stop stop) {
    std::uint64_t offset = run.offset;
    while (offset < run.state.offset && !stop()) {
        const auto header = aedat4HeaderAt(bodies.window(), offset, layout.dataEnd);
        if (!header) break;
        if (header->stream == layout.eventStream && header->size <= aedat4::kMaxBodyBytes) {
            bodies.events(header->body, header->size, sink);
        }
        offset = header->next;
    }
}

}  // namespace quorvel
