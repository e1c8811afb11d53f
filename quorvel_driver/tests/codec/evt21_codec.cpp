/*
 * Turns events and triggers into EVT 2.1 words and wraps them in a file. A word is a four-bit type
 * above a 60-bit payload, and the small builders mask their fields so that none spills into its
 * neighbour. encodeWords splits each time in two: the bits from 6 up go into TIME_HIGH words, the
 * low six into the event or trigger word that follows. encodeRaw adds the header and byte order,
 * and also takes words a test made by hand.
 */
#include "evt21_codec.h"

#include <algorithm>

namespace test_codec::evt21 {
namespace {

constexpr std::uint64_t kRange = std::uint64_t{1} << 28;  // TIME_HIGH values
constexpr std::uint64_t kPayload = (std::uint64_t{1} << 60) - 1;

}  // namespace

std::uint64_t word(unsigned type, std::uint64_t payload) {
    return (static_cast<std::uint64_t>(type & 0xFu) << 60) | (payload & kPayload);
}

// The value is reduced modulo 2^28, so a count past the range is written as a wrapped one.
std::uint64_t timeHigh(std::uint64_t high) { return word(0x8, (high % kRange) << 32); }

std::uint64_t eventWord(unsigned polarity, unsigned lowBits, unsigned baseX, unsigned y, std::uint32_t mask) {
    return word(polarity ? 0x1 : 0x0, (static_cast<std::uint64_t>(lowBits & 0x3Fu) << 54) |
                                          (static_cast<std::uint64_t>(baseX & 0x7FFu) << 43) |
                                          (static_cast<std::uint64_t>(y & 0x7FFu) << 32) | mask);
}

std::uint64_t trigger(unsigned lowBits, unsigned channel, unsigned value) {
    return word(0xA, (static_cast<std::uint64_t>(lowBits & 0x3Fu) << 54) |
                         (static_cast<std::uint64_t>(channel & 0x1Fu) << 40) | (static_cast<std::uint64_t>(value & 1u) << 32));
}

std::vector<std::uint64_t> encodeWords(const std::vector<Event>& events, const std::vector<Trigger>& triggers,
                                       const Options& options) {
    std::vector<std::uint64_t> out;
    bool haveTime = false;
    std::uint64_t units = 0;  // time >> 6 as written, wraps included
    // Must run before the word of each item, since that word holds only the low six bits. units
    // only climbs, so items have to come in time order.
    auto setTime = [&](std::uint64_t t) {
        const std::uint64_t target = t >> 6;
        if (!haveTime) {
            haveTime = true;
            // A first time beyond the 28-bit range starts at 0, so that the steps below write out
            // its wraps.
            units = target < kRange ? target : 0;
            out.push_back(timeHigh(units));
        }
        while (units < target) {
            // The minimum step of 1 keeps the loop moving when keepAliveUnits is 0. With 100,
            // going from 0 to 250 writes 100, 200 and 250.
            units += std::min(target - units, std::max<std::uint64_t>(1, options.keepAliveUnits));
            out.push_back(timeHigh(units));
        }
    };
    const std::vector<StreamItem> items = mergeByTime(events, triggers);
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (items[k].isTrigger) {
            const Trigger& g = triggers[items[k].index];
            setTime(g.t);
            out.push_back(trigger(static_cast<unsigned>(g.t & 63), g.channel, g.value));
            continue;
        }
        const Event& first = events[items[k].index];
        setTime(first.t);
        std::uint32_t mask = 1;
        unsigned lastX = first.x;
        while (k + 1 < items.size() && !items[k + 1].isTrigger) {
            const Event& e = events[items[k + 1].index];
            // x must rise strictly: a repeated pixel would vanish into a bit already set, and a
            // falling one would come back in another order. From x 10, the events at 12 and 41
            // join as bits 2 and 31 (mask 0x80000005), while 42 starts a new word.
            if (e.t != first.t || e.y != first.y || e.p != first.p || e.x <= lastX || e.x - first.x >= 32) break;
            mask |= 1u << (e.x - first.x);
            lastX = e.x;
            ++k;
        }
        out.push_back(eventWord(first.p, static_cast<unsigned>(first.t & 63), first.x, first.y, mask));
    }
    return out;
}

Bytes encodeRaw(unsigned width, unsigned height, const std::vector<std::uint64_t>& words, const Options& options) {
    Bytes out;
    appendText(out, options.header ? *options.header : evtHeader("2.1", options.formatName, width, height));
    for (const std::uint64_t w : words) appendLittleEndian(out, w, 8);
    if (options.cutOffLastWord) out.insert(out.end(), {0x07, 0x07, 0x07});
    return out;
}

Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options) {
    return encodeRaw(width, height, encodeWords(events, triggers, options), options);
}

}  // namespace test_codec::evt21
