// The FlatBuffers of an AEDAT 4 file, verified before they are read, and
// the decoding of packet bodies into a sink (sink interface in
// event_sink.h).
//
// Every buffer comes from the file and is untrusted: the FlatBuffers
// Verifier checks every offset, size and alignment before anything is read
// in place; a buffer that fails is not read at all.
//
// What a packet's elements must be to count (the rest is dropped, decoding
// goes on): events and triggers at a time >= 0 (Unix microseconds); events
// inside the sensor of the XML; triggers of an edge type (aedat4_format.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/aedat4_format.h"
#include "formats/aedat4_generated.h"

namespace quorvel::aedat4 {

static_assert(sizeof(Event) == 16, "an AEDAT 4 event is 16 bytes");

namespace detail {

inline flatbuffers::Verifier verifierFor(const std::uint8_t* data, std::size_t size) {
    flatbuffers::Verifier::Options options;
    // A table takes at least 4 bytes, so the buffer's size bounds their
    // number; the default cap (a million) would refuse large valid packets.
    options.max_tables = static_cast<flatbuffers::uoffset_t>(size / 4 + 1);
    return flatbuffers::Verifier(data, size, options);
}

inline bool fits(std::size_t size) {
    // The Verifier takes buffers below 2 GiB; a size-prefixed one has room
    // for its prefix, root offset and identifier.
    return size >= 12 && size < kMaxBodyBytes + 1u;
}

}  // namespace detail

// The IOHeader, from the bytes after the version line: a u32 size N, then N
// bytes with the identifier at bytes 4..7 of them. Real writers build it as
// a size-prefixed buffer, so that its fields are aligned counting from the
// size field (their int64 data table position lies 4 bytes off an 8-byte
// boundary counted from the byte after it); files laid out the other way,
// the N bytes a plain buffer aligned from their own start, are still read.
// The real layout is tried first.
struct IoHeaderBuffer {
    std::vector<std::uint8_t> bytes;   // what `header` points into
    const IOHeader* header = nullptr;  // null: it verifies in neither layout
    bool sizePrefixed = false;         // the layout it verified in
};

// `prefixed`: the u32 size and the N bytes after it, as the file holds them.
inline IoHeaderBuffer verifiedHeader(std::vector<std::uint8_t> prefixed) {
    IoHeaderBuffer out;
    if (prefixed.size() < 12 || prefixed.size() - 4 > kMaxHeaderBytes) return out;
    {
        auto verifier = detail::verifierFor(prefixed.data(), prefixed.size());
        if (verifier.VerifySizePrefixedBuffer<IOHeader>(kHeaderIdentifier)) {
            out.bytes = std::move(prefixed);
            out.header = flatbuffers::GetSizePrefixedRoot<IOHeader>(out.bytes.data());
            out.sizePrefixed = true;
            return out;
        }
    }
    // A buffer of its own, so that its alignment is counted from its start.
    std::vector<std::uint8_t> plain(prefixed.begin() + 4, prefixed.end());
    auto verifier = detail::verifierFor(plain.data(), plain.size());
    if (!verifier.VerifyBuffer<IOHeader>(kHeaderIdentifier)) return out;
    out.bytes = std::move(plain);
    out.header = flatbuffers::GetRoot<IOHeader>(out.bytes.data());
    return out;
}

// A decompressed body: size-prefixed, identifier at bytes 8..11. `data`
// is 16-aligned.
template <class Table>
const Table* verifiedBody(const std::uint8_t* data, std::size_t size, const char* identifier) {
    if (!detail::fits(size)) return nullptr;
    auto verifier = detail::verifierFor(data, size);
    if (!verifier.VerifySizePrefixedBuffer<Table>(identifier)) return nullptr;
    const Table* root = flatbuffers::GetSizePrefixedRoot<Table>(data);
    if constexpr (std::is_same_v<Table, EventPacket>) {
        // The Verifier checks a vector's length field for alignment, not
        // its structs: a crafted packet may put its 8-aligned events 4
        // bytes off, where reading them is undefined. No builder writes
        // that; such a packet does not verify.
        const auto* elements = root->elements();
        if (elements != nullptr && reinterpret_cast<std::uintptr_t>(elements->Data()) % alignof(Event) != 0) return nullptr;
    }
    return root;
}

// The file data table, decompressed: size-prefixed like a packet body, or,
// as some writers leave it, a plain buffer (identifier at bytes 4..7).
inline const FileDataTable* verifiedDataTable(const std::uint8_t* data, std::size_t size) {
    if (const auto* table = verifiedBody<FileDataTable>(data, size, kDataTableIdentifier)) return table;
    if (size < 8 || size > kMaxBodyBytes) return nullptr;
    auto verifier = detail::verifierFor(data, size);
    if (!verifier.VerifyBuffer<FileDataTable>(kDataTableIdentifier)) return nullptr;
    return flatbuffers::GetRoot<FileDataTable>(data);
}

// Pushes the events of a verified packet into `sink`, in element order.
template <EventSink Sink>
void decodeEvents(const EventPacket& packet, unsigned width, unsigned height, Sink& sink) {
    const auto* elements = packet.elements();
    if (elements == nullptr) return;
    typename Sink::Cursor cursor = sink.cursor();
    // Structs lie in the vector as they are: 16 bytes each, verified in bounds.
    const auto* event = reinterpret_cast<const Event*>(elements->Data());
    const std::size_t count = elements->size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t t = event[i].timestamp();
        // Negative coordinates become large unsigned ones: outside too.
        const auto x = static_cast<std::uint16_t>(event[i].x());
        const auto y = static_cast<std::uint16_t>(event[i].y());
        if (t >= 0 && x < width && y < height) {
            cursor = sink.event(cursor, static_cast<std::uint64_t>(t), x, y, event[i].polarity() ? 1 : 0);
        }
    }
    sink.settle(cursor);
}

// What the events of a packet that count are, as the opening pass needs it.
struct EventSummary {
    std::uint64_t events = 0;
    std::uint64_t minTime = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t maxTime = 0;
    std::uint64_t firstTime = 0;  // of the first and the last event that count
    std::uint64_t lastTime = 0;
    bool inOrder = true;  // no event before the one ahead of it
};

// The summary of a verified packet's events, in one loop of its own: the
// opening pass reads every event of the file, and a sink's cursor of this
// many fields would go through memory at every event.
inline EventSummary summarizeEvents(const EventPacket& packet, unsigned width, unsigned height) {
    EventSummary out;
    const auto* elements = packet.elements();
    if (elements == nullptr) return out;
    const auto* event = reinterpret_cast<const Event*>(elements->Data());
    const std::size_t count = elements->size();
    std::uint64_t events = 0, minTime = out.minTime, maxTime = 0, first = 0, last = 0;
    bool inOrder = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t t = event[i].timestamp();
        const auto x = static_cast<std::uint16_t>(event[i].x());
        const auto y = static_cast<std::uint16_t>(event[i].y());
        if (t < 0 || x >= width || y >= height) continue;
        const auto time = static_cast<std::uint64_t>(t);
        if (events == 0) first = time;
        inOrder = inOrder && time >= last;
        last = time;
        minTime = std::min(minTime, time);
        maxTime = std::max(maxTime, time);
        ++events;
    }
    out.events = events;
    out.minTime = minTime;
    out.maxTime = maxTime;
    out.firstTime = first;
    out.lastTime = last;
    out.inOrder = inOrder;
    return out;
}

// Pushes the triggers of a verified packet into `sink`, in element order.
template <TriggerSink Sink>
void decodeTriggers(const TriggerPacket& packet, Sink& sink) {
    const auto* elements = packet.elements();
    if (elements == nullptr) return;
    for (const Trigger* trigger : *elements) {
        const TriggerEdge edge = triggerEdge(trigger->type());
        if (edge.isTrigger && trigger->timestamp() >= 0) {
            sink.trigger(static_cast<std::uint64_t>(trigger->timestamp()), edge.channel, edge.value);
        }
    }
}

}  // namespace quorvel::aedat4
