// The index of an HDF5 file (hdf5_file_reader.h) as the index cache keeps
// it (index_cache.h): written by writeHdf5Index, and read back by
// readHdf5Index only when every stretch could be one the opening pass makes
// of the file's datasets as libhdf5 describes them now: rows where the
// pass cuts them, events that add up and fit in their rows, times in order
// from stretch to stretch (a file out of order is read through its sorted
// copy, which is not kept) and the span exactly theirs, the sensor the file
// states or one that events can make. The running bounds are worked out
// again, not read.
//
// What the cache does not hold, the pass makes again: an index with a
// sorted copy or with notes (rows dropped or left out, columns cut short)
// is not kept.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "files/cache_bytes.h"
#include "files/hdf5_event_datasets.h"
#include "files/hdf5_file_reader.h"
#include "formats/sensor_size.h"
#include "quorvel/version.h"

namespace quorvel {

// Changes whenever the opening pass would cut or count an HDF5 file
// otherwise, so that no entry of an earlier driver is read.
constexpr std::uint32_t kHdf5IndexRulesVersion = 1;

// How the reader reads a file whose datasets libhdf5 describes as
// `layout`: what an entry's key must match besides the file.
inline std::string cachedHdf5Reading(const Hdf5EventLayout& layout) {
    char offsetValue[40];
    std::snprintf(offsetValue, sizeof offsetValue, "%a", layout.timeOffsetValue);
    const auto values = [](Hdf5Values v) { return std::to_string(static_cast<int>(v)); };
    return "HDF5; hdf5-stretches-1; rules " + std::to_string(kHdf5IndexRulesVersion) + "; driver " + driverVersion() +
           "; stretches of " + std::to_string(Hdf5FileReader::kStretchRows) + " to " +
           std::to_string(Hdf5FileReader::kMostStretchRows) + " rows; " + layout.name + " at " + layout.group +
           "; values " + values(layout.t) + values(layout.x) + values(layout.y) + values(layout.p) + "; rows " +
           std::to_string(layout.rows) + ", longest " + std::to_string(layout.longestRows) + ", beyond " +
           std::to_string(layout.rowsBeyondFile) + "; chunks " + std::to_string(layout.chunkRows) + ", smallest " +
           std::to_string(layout.smallestChunkRows) + "; unit " + std::to_string(static_cast<int>(layout.unit)) +
           (layout.unitStated ? " stated" : "") + "; offset " + std::to_string(layout.timeOffset) + " " + offsetValue +
           "; sensor " + std::to_string(layout.width) + "x" + std::to_string(layout.height) + "; ms index " +
           std::to_string(layout.msIndexEntries) + " " + layout.msIndexName + "; filters " + layout.filters;
}

inline bool cacheable(const Hdf5Index& index) { return index.sorted == nullptr && index.notes.empty() && index.events != 0; }

inline std::vector<std::uint8_t> writeHdf5Index(const Hdf5Index& index) {
    CacheWriter out;
    out.reserve(48 + index.stretches.size() * 40);
    out.put(index.events);
    out.put(index.start);
    out.put(index.end);
    out.put(index.width);
    out.put(index.height);
    out.put(index.msIndexAgrees);
    out.put(static_cast<std::uint64_t>(index.stretches.size()));
    for (std::size_t i = 0; i < index.stretches.size(); ++i) {
        const Checkpoint<Hdf5Stretch>& c = index.stretches[i];
        out.put(c.offset);
        out.put(c.state.rows);
        out.put(c.items);
        out.put(c.minTime);
        out.put(c.maxTime);
    }
    return std::move(out.bytes());
}

// The index of the datasets of `layout`, cut every `stretchRows` rows by
// the pass, from what writeHdf5Index wrote; empty when it could not be the
// pass's. `msIndexUsable`: whether the layout has a millisecond index that
// the pass could have found to agree. The detail is the caller's to add.
inline std::optional<Hdf5Index> readHdf5Index(const std::vector<std::uint8_t>& bytes, const Hdf5EventLayout& layout,
                                              std::uint64_t stretchRows, bool msIndexUsable) {
    CacheReader in(bytes);
    Hdf5Index index;
    index.events = in.get<std::uint64_t>();
    index.start = in.get<std::uint64_t>();
    index.end = in.get<std::uint64_t>();
    index.width = in.get<std::uint16_t>();
    index.height = in.get<std::uint16_t>();
    index.msIndexAgrees = in.getBool();
    const auto count = in.get<std::uint64_t>();
    in.require(stretchRows != 0 && index.events != 0 && index.events <= layout.rows && index.start < index.end);
    in.require(count != 0 && count <= layout.rows / std::max<std::uint64_t>(stretchRows, 1) + 1);
    in.require(!index.msIndexAgrees || msIndexUsable);
    if (layout.width != 0) {
        in.require(index.width == layout.width && index.height == layout.height);
    } else {
        // The smallest sensor that holds every event.
        in.require(index.width >= 1 && index.height >= 1 && index.width <= kMaxSensorSide && index.height <= kMaxSensorSide);
    }
    if (in.ok()) index.stretches.reserve(static_cast<std::size_t>(count));
    std::uint64_t events = 0;
    std::uint64_t nextRow = 0;      // the first row a stretch may start at
    std::uint64_t previousMax = 0;  // of the stretches before
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        Checkpoint<Hdf5Stretch> c;
        c.offset = in.get<std::uint64_t>();
        c.state.rows = in.get<std::uint64_t>();
        c.items = in.get<std::uint64_t>();
        c.minTime = in.get<std::uint64_t>();
        c.maxTime = in.get<std::uint64_t>();
        // Every stretchRows rows, whole to the end of the rows; only those
        // with events are kept.
        in.require(stretchRows != 0 && c.offset % stretchRows == 0 && c.offset >= nextRow && c.offset < layout.rows &&
                   c.state.rows == std::min(stretchRows, layout.rows - c.offset));
        in.require(c.items != 0 && c.items <= c.state.rows && c.items <= index.events - events);
        in.require(c.minTime <= c.maxTime && c.minTime >= previousMax && c.minTime >= index.start && c.maxTime < index.end);
        if (!in.ok()) break;
        events += c.items;
        nextRow = c.offset + c.state.rows;
        previousMax = c.maxTime;
        index.stretches.add(c);
    }
    in.require(events == index.events);
    if (in.ok()) {
        in.require(index.stretches[0].minTime == index.start &&
                   index.stretches[index.stretches.size() - 1].maxTime + 1 == index.end);
    }
    if (!in.done()) return std::nullopt;
    index.stretches.seal(layout.rows);
    return index;
}

}  // namespace quorvel
