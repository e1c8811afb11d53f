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
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "formats/aedat4_elements.h"
#include "formats/aedat4_event_layout.h"
#include "formats/aedat4_format.h"
#include "formats/aedat4_generated.h"
#include "formats/event_sink.h"
#include "simd/simd_path.h"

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

// An element as its 16 bytes lie in the buffer (at any alignment): the
// time, and x, y and polarity as a record's bytes 8..15 (polarity 0 or 1,
// padding zero), with whether it counts.
struct ElementFields {
    std::uint64_t time;
    std::uint64_t rest;
    bool counts;
};

inline ElementFields elementAt(const std::uint8_t* bytes, unsigned width, unsigned height) {
    std::int64_t t;
    std::uint64_t raw;
    std::memcpy(&t, bytes, 8);
    std::memcpy(&raw, bytes + 8, 8);
    // Negative coordinates become large unsigned ones: outside too.
    const auto x = static_cast<std::uint32_t>(raw & 0xFFFFu);
    const auto y = static_cast<std::uint32_t>((raw >> 16) & 0xFFFFu);
    const std::uint64_t on = ((raw >> 32) & 0xFFu) != 0 ? 1 : 0;
    return {static_cast<std::uint64_t>(t), (raw & 0xFFFFFFFFu) | (on << 32), t >= 0 && x < width && y < height};
}

// Pushes `count` elements from `bytes` (16 each, in element order) into
// `sink`, those that count. A sink that takes records in its room gets
// them a batch at a time, without a branch per element.
template <EventSink Sink>
void decodeEventElements(const std::uint8_t* bytes, std::size_t count, unsigned width, unsigned height, Sink& sink,
                         simd::Path path = simd::chosen()) {
    typename Sink::Cursor cursor = sink.cursor();
    std::size_t i = 0;
    if constexpr (AppendsRecords<Sink>) {
        // Runs of elements that are records already (aedat4_elements.h)
        // are handed over as they are; after one that is not, a few go one
        // at a time before the next run is looked for.
        constexpr std::size_t kOneByOne = 8;
        const PlainLimits limits{width, height, sink.spanStart(), sink.spanLength()};
        while (i < count) {
            const std::size_t plain = plainElementPrefix(path, bytes + kEventElementBytes * i, count - i, limits);
            if (plain != 0) {
                cursor = sink.appendRecords(cursor, bytes + kEventElementBytes * i, plain);
                i += plain;
                continue;
            }
            for (const std::size_t until = std::min(count, i + kOneByOne); i < until; ++i) {
                const ElementFields e = elementAt(bytes + kEventElementBytes * i, width, height);
                if (e.counts) {
                    cursor = sink.event(cursor, e.time, static_cast<std::uint16_t>(e.rest),
                                        static_cast<std::uint16_t>(e.rest >> 16), static_cast<std::uint8_t>(e.rest >> 32));
                }
            }
        }
    } else if constexpr (WritesRecords<Sink>) {
        constexpr std::size_t kBatch = 1024;
        while (i < count) {
            cursor = sink.makeRoom(cursor, std::min(kBatch, count - i));
            const std::size_t n = std::min(count - i, sink.room(cursor));
            if (n == 0) break;  // no more allowed: the loop below drops them
            for (const std::size_t stop = i + n; i < stop; ++i) {
                const ElementFields e = elementAt(bytes + kEventElementBytes * i, width, height);
                // Written either way; kept when it counts and is in the span.
                auto* record = reinterpret_cast<unsigned char*>(cursor);
                std::memcpy(record, &e.time, 8);
                std::memcpy(record + 8, &e.rest, 8);
                cursor += (e.counts && sink.keepsAll(e.time, e.time)) ? 1 : 0;
            }
        }
    }
    for (; i < count; ++i) {
        const ElementFields e = elementAt(bytes + kEventElementBytes * i, width, height);
        if (e.counts) {
            cursor = sink.event(cursor, e.time, static_cast<std::uint16_t>(e.rest), static_cast<std::uint16_t>(e.rest >> 16),
                                static_cast<std::uint8_t>(e.rest >> 32));
        }
    }
    sink.settle(cursor);
}

// Pushes the events of a verified packet into `sink`, in element order.
template <EventSink Sink>
void decodeEvents(const EventPacket& packet, unsigned width, unsigned height, Sink& sink) {
    const auto* elements = packet.elements();
    if (elements == nullptr) return;
    // Structs lie in the vector as they are: 16 bytes each, verified in bounds.
    decodeEventElements(reinterpret_cast<const std::uint8_t*>(elements->Data()), elements->size(), width, height, sink);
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

// Sums the elements of a packet up, a stretch of them at a time (a body
// streamed in pieces), in a loop of its own: the opening pass reads every
// event of the file, and a sink's cursor of this many fields would go
// through memory at every event.
class EventSummarizer {
public:
    EventSummarizer(unsigned width, unsigned height) : width_(width), height_(height) {}

    void add(const std::uint8_t* bytes, std::size_t count) {
        std::uint64_t events = out_.events, minTime = out_.minTime, maxTime = out_.maxTime, first = out_.firstTime,
                      last = out_.lastTime;
        bool inOrder = out_.inOrder;
        for (std::size_t i = 0; i < count; ++i) {
            const ElementFields e = elementAt(bytes + kEventElementBytes * i, width_, height_);
            if (!e.counts) continue;
            if (events == 0) first = e.time;
            inOrder = inOrder && (events == 0 || e.time >= last);
            last = e.time;
            minTime = std::min(minTime, e.time);
            maxTime = std::max(maxTime, e.time);
            ++events;
        }
        out_ = {events, minTime, maxTime, first, last, inOrder};
    }

    const EventSummary& summary() const { return out_; }
    EventSummary mark() const { return out_; }
    void rollBack(const EventSummary& mark) { out_ = mark; }

private:
    const unsigned width_;
    const unsigned height_;
    EventSummary out_;
};

// The summary of a verified packet's events.
inline EventSummary summarizeEvents(const EventPacket& packet, unsigned width, unsigned height) {
    EventSummarizer summarizer(width, height);
    if (const auto* elements = packet.elements()) {
        summarizer.add(reinterpret_cast<const std::uint8_t*>(elements->Data()), elements->size());
    }
    return summarizer.summary();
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
