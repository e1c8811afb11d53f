// The index of an IndexedFileReader (file_index.h) as the index cache keeps
// it (index_cache.h): written by writeFileIndex, and read back by
// readFileIndex only when every checkpoint could be one the opening pass
// makes of that file: chunks where the pass cuts them, in order, inside
// the data; counts that add up; times that bound; states that decoding
// reaches (cached_states.h). The running bounds are worked out again, not
// read. A file out of time order is not kept: its sorted copy is the events
// themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/block_buffer.h"
#include "files/cache_bytes.h"
#include "files/cached_states.h"
#include "files/chunk_index.h"
#include "files/file_index.h"
#include "files/index_pass.h"
#include "quorvel/version.h"

namespace quorvel {

// Changes whenever the opening pass or a decoder would index a file
// otherwise, so that no entry of an earlier driver is read.
constexpr std::uint32_t kIndexRulesVersion = 2;

// The widest sensor of any format whose size comes from its events.
constexpr unsigned kMostCachedSensorSide = 4096;

// More items than any format packs into a byte (EVT 3.0: 12 events in a
// 2-byte vector word): what a chunk of that many bytes can hold.
constexpr std::uint64_t kMostItemsPerByte = 8;

// How a reader of `Decoder` reads a file with `setup`: what an entry's key
// must match besides the file.
template <class Decoder>
std::string cachedIndexReading(const IndexedFileSetup& setup) {
    return setup.format.name + "; " + CachedState<typename Decoder::State>::kLayout + "; rules " +
           std::to_string(kIndexRulesVersion) + "; driver " + driverVersion() + "; chunk " +
           std::to_string(kChunkBytes) + "; data at " + std::to_string(setup.dataOffset) + "; sensor " +
           std::to_string(setup.width) + "x" + std::to_string(setup.height) + (setup.requireItems ? "; items" : "");
}

template <class State>
bool cacheable(const FileIndex<State>& index) {
    // The copies and the notes are not written to the cache: an index that
    // holds any is made again by the opening pass, so nothing is lost.
    return !index.outOfOrder && index.sorted == nullptr && index.triggers == nullptr &&
           index.statistics.notes.empty() && !index.statistics.truncated;
}

template <class State>
std::vector<std::uint8_t> writeFileIndex(const FileIndex<State>& index) {
    CacheWriter out;
    out.reserve(64 + index.chunks.size() * (48 + sizeof(State)));
    out.put(index.dataEnd);
    out.put(index.events);
    out.put(index.items);
    out.put(index.start);
    out.put(index.end);
    out.put(index.width);
    out.put(index.height);
    out.put(static_cast<std::uint64_t>(index.chunks.size()));
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const Checkpoint<State>& c = index.chunks[i];
        out.put(c.offset);
        CachedState<State>::write(out, c.state);
        out.put(c.items);
        out.put(c.triggers);
        out.put(c.minTime);
        out.put(c.maxTime);
    }
    return std::move(out.bytes());
}

// The index of `file` read by `Decoder` with `setup`, from what
// writeFileIndex wrote; empty when it could not be the pass's.
template <class Decoder>
std::optional<FileIndex<typename Decoder::State>> readFileIndex(const std::vector<std::uint8_t>& bytes,
                                                                std::uint64_t fileSize, const IndexedFileSetup& setup) {
    using State = typename Decoder::State;
    CacheReader in(bytes);
    FileIndex<State> index;
    index.dataEnd = in.get<std::uint64_t>();
    index.events = in.get<std::uint64_t>();
    index.items = in.get<std::uint64_t>();
    index.start = in.get<std::uint64_t>();
    index.end = in.get<std::uint64_t>();
    index.width = in.get<std::uint16_t>();
    index.height = in.get<std::uint16_t>();
    const auto count = in.get<std::uint64_t>();
    const std::uint64_t dataOffset = std::min(setup.dataOffset, fileSize);
    in.require(index.dataEnd >= dataOffset && index.dataEnd <= fileSize && index.events <= index.items);
    // The pass makes one chunk per kChunkBytes of data at most.
    in.require(count <= (index.dataEnd - std::min(index.dataEnd, dataOffset)) / kChunkBytes + 1);
    if (setup.width != 0 || setup.height != 0) {
        in.require(index.width == setup.width && index.height == setup.height);
    } else {
        // From the events: no larger than any format's sensor.
        in.require(index.width <= kMostCachedSensorSide && index.height <= kMostCachedSensorSide);
    }
    if (setup.requireItems) in.require(index.items != 0);
    in.require(index.items == 0 ? index.start == 0 && index.end == 0 : index.start < index.end);
    const CachedStateSensor sensor{setup.width, setup.height};
    std::uint64_t items = 0;
    std::uint64_t triggers = 0;
    std::vector<std::uint64_t> chunkItems;  // to be held against the chunk's bytes once its end is known
    // (At most what the bytes can hold: `count` was bounded by the file.)
    if (in.ok()) {
        chunkItems.reserve(static_cast<std::size_t>(count));
        index.chunks.reserve(static_cast<std::size_t>(count));
    }
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        Checkpoint<State> c;
        c.offset = in.get<std::uint64_t>();
        in.require(CachedState<State>::read(in, c.state, sensor));
        c.items = in.get<std::uint64_t>();
        c.triggers = in.get<std::uint64_t>();
        c.minTime = in.get<std::uint64_t>();
        c.maxTime = in.get<std::uint64_t>();
        // The pass counts a chunk's triggers among its items.
        in.require(c.triggers <= c.items);
        triggers += c.triggers;
        // Where the pass cuts: every kChunkBytes from the data's start (for
        // text, at or after that place).
        const std::uint64_t nominal = dataOffset + i * kChunkBytes;
        if constexpr (Decoder::kWordBytes != 0) {
            in.require(c.offset == nominal);
        } else {
            in.require(c.offset >= nominal && (i == 0 ? c.offset == dataOffset : c.offset > index.chunks[i - 1].offset));
        }
        in.require(c.offset < index.dataEnd && c.items <= index.items - items);
        in.require(c.items == 0 || (c.minTime <= c.maxTime && c.maxTime < index.end));
        items += c.items;
        chunkItems.push_back(c.items);
        index.chunks.add(c);
    }
    in.require(items == index.items && index.items - triggers == index.events);
    for (std::size_t i = 0; i < chunkItems.size() && in.ok(); ++i) {
        const std::uint64_t end = i + 1 < chunkItems.size() ? index.chunks[i + 1].offset : index.dataEnd;
        in.require(chunkItems[i] <= kMostItemsPerByte * (end - index.chunks[i].offset));
    }
    if (!in.done()) return std::nullopt;
    index.chunks.seal(index.dataEnd);
    return index;
}

}  // namespace quorvel
