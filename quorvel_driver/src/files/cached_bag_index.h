// The index of a ROS 2 bag (bag_index.h) as the index cache keeps it
// (index_cache.h): what the opening pass counted, written by
// writeBagIndex, and read back by readBagIndex beside a listing of the
// container made afresh (the listing reads the container's own index of
// its messages, not their payloads). It is taken only when it could be
// what the pass made of that listing: a hash of the listed messages that
// matches, runs exactly where the listing cuts them, states that decoding
// reaches (cached_states.h), counts that add up and times that bound. The
// running bounds are worked out again, not read.
//
// What the cache does not hold, the pass makes again: a bag read through a
// sorted copy, or whose listing or pass met anything that a clean bag would
// not hold (messages skipped, gaps, damaged chunks), is not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/bag_index.h"
#include "files/cache_bytes.h"
#include "files/cached_file_index.h"
#include "files/cached_states.h"
#include "files/content_hash.h"
#include "quorvel/version.h"

namespace quorvel {

// Changes whenever the bag's opening pass would count a bag otherwise, so
// that no entry of an earlier driver is read.
constexpr std::uint32_t kBagIndexRulesVersion = 1;

// More items than a listed byte can hold: a message compressed with zstd
// (some 43 690 bytes out per byte in at most) of packets of 8 items per
// byte.
constexpr std::uint64_t kMostBagItemsPerListedByte = std::uint64_t{1} << 19;

// How a bag is read: what an entry's key must match besides the file.
template <class Decoder>
std::string cachedBagReading(const BagContainer& container, const std::string& encoding, unsigned width,
                             unsigned height) {
    return "ROS 2 bag; bag-runs-1; " + std::string(CachedState<typename Decoder::State>::kLayout) + "; rules " +
           std::to_string(kBagIndexRulesVersion) + "; driver " + driverVersion() + "; chunk " +
           std::to_string(kChunkBytes) + "; " + container.description + "; topic " + container.topic + "; " + encoding +
           "; sensor " + std::to_string(width) + "x" + std::to_string(height) + "; messages " +
           std::to_string(container.messages.size());
}

// The hash of what a listing says of the messages, in decoding order.
inline std::uint64_t listedMessagesHash(const std::vector<BagMessage>& messages) {
    ContentHash hash;
    for (const BagMessage& m : messages) {
        CacheWriter fields;
        fields.put(m.logTimeNs);
        fields.put(m.position);
        fields.put(m.chunk);
        fields.put(m.listedBytes);
        hash.add(fields.bytes().data(), fields.bytes().size());
    }
    return hash.value();
}

template <class State>
bool cacheable(const BagIndex<State>& index) {
    if (index.sorted != nullptr || !index.found.notes.empty() || !index.found.clean()) return false;
    for (const BagMessage& m : index.messages) {
        if (m.flags != 0) return false;
    }
    return true;
}

template <class State>
std::vector<std::uint8_t> writeBagIndex(const BagIndex<State>& index) {
    CacheWriter out;
    out.reserve(64 + index.runs.size() * (32 + sizeof(State)));
    out.put(listedMessagesHash(index.messages));
    out.put(index.events);
    out.put(index.items);
    out.put(index.start);
    out.put(index.end);
    out.put(static_cast<std::uint64_t>(index.runs.size()));
    for (std::size_t i = 0; i < index.runs.size(); ++i) {
        const Checkpoint<State>& c = index.runs[i];
        CachedState<State>::write(out, c.state);
        out.put(c.items);
        out.put(c.minTime);
        out.put(c.maxTime);
    }
    return std::move(out.bytes());
}

// The index of the bag whose container lists `container`'s messages, read
// by `Decoder` for packets of `encoding` and that sensor, from what
// writeBagIndex wrote; null when it could not be the pass's.
template <class Decoder>
std::unique_ptr<BagIndex<typename Decoder::State>> readBagIndex(const std::vector<std::uint8_t>& bytes,
                                                              std::shared_ptr<const BagContainer> container,
                                                              const std::string& encoding, unsigned width,
                                                              unsigned height) {
    using State = typename Decoder::State;
    // A listing that met anything makes notes the cache does not hold.
    if (!container->notes.empty() || container->truncated) return nullptr;
    CacheReader in(bytes);
    auto made = std::make_unique<BagIndex<State>>();
    BagIndex<State>& index = *made;
    const auto messagesHash = in.get<std::uint64_t>();
    index.events = in.get<std::uint64_t>();
    index.items = in.get<std::uint64_t>();
    index.start = in.get<std::uint64_t>();
    index.end = in.get<std::uint64_t>();
    const auto count = in.get<std::uint64_t>();
    const std::vector<BagMessage>& messages = container->messages;
    const std::vector<std::size_t> starts = bagRunStarts(messages);
    in.require(messagesHash == listedMessagesHash(messages) && count == starts.size() - 1 && index.events <= index.items);
    in.require(index.items == 0 ? index.start == 0 && index.end == 0 : index.start < index.end);
    const CachedStateSensor sensor{width, height};
    std::uint64_t items = 0;
    std::uint64_t previousMax = 0;  // of the runs before, that hold anything
    if (in.ok()) index.runs.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < count && in.ok(); ++i) {
        Checkpoint<State> c;
        c.offset = starts[i];
        in.require(CachedState<State>::read(in, c.state, sensor));
        c.items = in.get<std::uint64_t>();
        c.minTime = in.get<std::uint64_t>();
        c.maxTime = in.get<std::uint64_t>();
        std::uint64_t listed = 0;
        for (std::size_t k = starts[i]; k < starts[i + 1]; ++k) listed += messages[k].listedBytes;
        in.require(c.items <= index.items - items && c.items <= kMostBagItemsPerListedByte * listed);
        if constexpr (Decoder::kTimeOrdered) {
            // Bounds from the states: the run's own before it, and the next
            // run's after it.
            in.require(c.minTime == c.state.lowerBound() && c.minTime <= c.maxTime);
            if (i != 0) in.require(index.runs[i - 1].maxTime == c.state.upperBoundSoFar());
        } else if (c.items != 0) {
            // In time order from run to run: a bag out of order is read
            // through its sorted copy, which is not kept.
            in.require(c.minTime <= c.maxTime && c.minTime >= previousMax && c.minTime >= index.start &&
                       c.maxTime < index.end);
            previousMax = c.maxTime;
        } else {
            in.require(c.minTime == kNoTime && c.maxTime == 0);
        }
        items += c.items;
        index.runs.add(c);
    }
    in.require(items == index.items);
    if (!in.done()) return nullptr;
    index.runs.seal(messages.size());
    if (index.items != 0) {
        const auto& runs = index.runs;
        if constexpr (Decoder::kTimeOrdered) {
            // The span lies within the bounds of the runs that hold anything.
            std::size_t first = 0, last = runs.size() - 1;
            while (runs[first].items == 0) ++first;
            while (runs[last].items == 0) --last;
            if (index.start < runs[first].minTime || index.end > runs[last].maxTime + 1) return nullptr;
        } else if (index.start != runs[0].minTimeFromHere || index.end != runs[runs.size() - 1].maxTimeSoFar + 1) {
            return nullptr;
        }
    }
    index.container = std::move(container);
    index.messages = index.container->messages;
    index.encoding = encoding;
    index.width = width;
    index.height = height;
    return made;
}

}  // namespace quorvel
