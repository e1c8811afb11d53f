// The index of an AEDAT 4 file (aedat4_index.h) as the index cache keeps
// it (index_cache.h): written by writeAedat4Index, and read back by
// readAedat4Index only when every run could be one the opening pass makes
// of that file: inside its packets, in file order, never overlapping;
// events that add up and fit in the run's bytes; times in order from run
// to run (a file out of order is read through its sorted copy, which is
// not kept) and within the span. The running bounds are worked out again,
// not read.
//
// What the cache does not hold, the pass makes again: an index with a
// sorted copy, with triggers (their copy is the triggers themselves) or
// with anything the pass met that a clean file would not hold is not kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/aedat4_index.h"
#include "files/aedat4_layout.h"
#include "files/cache_bytes.h"
#include "formats/aedat4_format.h"
#include "quorvel/version.h"

namespace quorvel {

// Changes whenever the opening pass would cut or count an AEDAT 4 file
// otherwise, so that no entry of an earlier driver is read.
constexpr std::uint32_t kAedat4IndexRulesVersion = 1;

// More events than a byte of any body can hold: a zstd block of one
// repeated byte turns 3 bytes into 128 KiB, some 2700 events of 16 bytes
// per byte of file.
constexpr std::uint64_t kMostAedat4EventsPerByte = 4096;

// How the reader reads a file of `layout`: what an entry's key must match
// besides the file.
inline std::string cachedAedat4Reading(const Aedat4Layout& layout) {
    std::string reading = std::string("AEDAT 4; aedat4-runs-1; rules ") + std::to_string(kAedat4IndexRulesVersion) +
                          "; driver " + driverVersion() + "; runs of " + std::to_string(kAedat4RunBytes) + " bytes, " +
                          std::to_string(kAedat4RunEvents) + " events; compression " +
                          std::to_string(static_cast<int>(layout.compression)) + "; data " +
                          std::to_string(layout.dataStart) + " to " + std::to_string(layout.dataEnd) + "; listed " +
                          std::to_string(layout.listedPackets.size()) + "; events stream " +
                          std::to_string(layout.eventStream) + "; triggers stream " +
                          (layout.triggerStream ? std::to_string(*layout.triggerStream) : std::string("none")) +
                          "; sensor " + std::to_string(layout.width) + "x" + std::to_string(layout.height);
    return reading;
}

inline bool cacheable(const Aedat4Index& index) {
    return index.sorted == nullptr && (index.triggers == nullptr || index.triggers->size() == 0) &&
           index.statistics.notes.empty() && index.statistics.clean() && index.items == index.events;
}

inline std::vector<std::uint8_t> writeAedat4Index(const Aedat4Index& index) {
    CacheWriter out;
    out.reserve(48 + index.runs.size() * 40);
    out.put(index.events);
    out.put(index.start);
    out.put(index.end);
    out.put(static_cast<std::uint64_t>(index.runs.size()));
    for (std::size_t i = 0; i < index.runs.size(); ++i) {
        const Aedat4Run& r = index.runs[i];
        out.put(r.offset);
        out.put(r.state.offset);
        out.put(r.items);
        out.put(r.minTime);
        out.put(r.maxTime);
    }
    return std::move(out.bytes());
}

// The index of a file of `layout` from what writeAedat4Index wrote; empty
// when it could not be the pass's. The triggers' copy is an empty one.
inline std::optional<Aedat4Index> readAedat4Index(const std::vector<std::uint8_t>& bytes, const Aedat4Layout& layout) {
    CacheReader in(bytes);
    Aedat4Index index;
    index.events = in.get<std::uint64_t>();
    index.items = index.events;
    index.start = in.get<std::uint64_t>();
    index.end = in.get<std::uint64_t>();
    const auto count = in.get<std::uint64_t>();
    const std::uint64_t dataStart = layout.dataStart;
    const std::uint64_t dataEnd = layout.dataEnd;
    in.require(dataStart <= dataEnd);
    // A run holds at least one packet header, and only runs with events are kept.
    in.require(count <= (dataEnd - std::min(dataEnd, dataStart)) / aedat4::kPacketHeaderBytes);
    in.require(count == 0 ? index.events == 0 && index.start == 0 && index.end == 0 : index.start < index.end);
    if (in.ok()) index.runs.reserve(static_cast<std::size_t>(count));
    std::uint64_t events = 0;
    std::uint64_t previousEnd = dataStart;
    std::uint64_t previousMax = 0;
    for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
        Aedat4Run r;
        r.offset = in.get<std::uint64_t>();
        r.state.offset = in.get<std::uint64_t>();
        r.items = in.get<std::uint64_t>();
        r.minTime = in.get<std::uint64_t>();
        r.maxTime = in.get<std::uint64_t>();
        in.require(r.offset >= previousEnd && r.state.offset > r.offset && r.state.offset <= dataEnd &&
                   r.state.offset - r.offset >= aedat4::kPacketHeaderBytes);
        in.require(r.items != 0 && r.items <= index.events - events &&
                   r.items <= kMostAedat4EventsPerByte * (r.state.offset - r.offset));
        // In time order, run after run, inside the span.
        in.require(r.minTime <= r.maxTime && r.minTime >= previousMax && r.minTime >= index.start && r.maxTime < index.end);
        if (!in.ok()) break;
        events += r.items;
        previousEnd = r.state.offset;
        previousMax = r.maxTime;
        index.runs.add(r);
    }
    in.require(events == index.events);
    if (count != 0 && in.ok()) {
        // The span is that of the events, exactly.
        in.require(index.runs[0].minTime == index.start && index.runs[index.runs.size() - 1].maxTime + 1 == index.end);
    }
    if (!in.done()) return std::nullopt;
    index.runs.seal(dataEnd);
    index.triggers = std::make_unique<const SortedEvents>(std::vector<EventRecord>{});
    return index;
}

}  // namespace quorvel
