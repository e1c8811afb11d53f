/*
 * Writes EVT 2.0 files from events and triggers and reads them back. Both directions share one
 * piece of state, the current TIME_HIGH, which covers the time from bit 6 up and applies to the
 * words after it until the next one. The encoder keeps it as a full count and lets timeHigh cut it
 * to 28 bits; the decoder restores what was cut by counting wraps. encode chains encodeWords and
 * encodeRaw, which can also be used apart for hand-made words.
 */
#include "evt2_codec.h"

#include <algorithm>

namespace test_codec::evt2 {
namespace {

constexpr std::uint64_t kRange = std::uint64_t{1} << 28;  // TIME_HIGH values

std::uint32_t make(unsigned type, std::uint32_t payload) { return (static_cast<std::uint32_t>(type) << 28) | (payload & 0x0FFFFFFFu); }

}  // namespace

std::uint32_t timeHigh(std::uint64_t high) { return make(0x8, static_cast<std::uint32_t>(high % kRange)); }
std::uint32_t event(unsigned polarity, unsigned lowBits, unsigned x, unsigned y) {
    return make(polarity ? 0x1 : 0x0, ((lowBits & 0x3Fu) << 22) | ((x & 0x7FFu) << 11) | (y & 0x7FFu));
}
std::uint32_t trigger(unsigned lowBits, unsigned channel, unsigned value) {
    return make(0xA, ((lowBits & 0x3Fu) << 22) | ((channel & 0x1Fu) << 8) | (value & 1u));
}
std::uint32_t others(unsigned payload) { return make(0xE, payload); }
std::uint32_t continued(unsigned payload) { return make(0xF, payload); }

std::vector<std::uint32_t> encodeWords(const std::vector<Event>& events, const std::vector<Trigger>& triggers,
                                       const Options& options) {
    std::vector<std::uint32_t> out = options.prefix;
    bool haveTime = false;
    std::uint64_t units = 0;  // time >> 6 as written, wraps included
    auto putTimeHigh = [&](std::uint64_t high) {
        // At least one copy is written even when the option is 0. Repeats are harmless to decode,
        // as an equal value is no drop.
        for (unsigned copy = 0; copy < std::max(1u, options.timeHighCopies); ++copy) out.push_back(timeHigh(high));
    };
    // For t = 1000 the unit is 15 and the item's own word carries 40, as 15 * 64 + 40 = 1000.
    auto setTime = [&](std::uint64_t t) {
        const std::uint64_t target = t >> 6;
        if (!haveTime) {
            haveTime = true;
            // Starting from 0 lets the wraps be seen: with default steps, a first target of 2^28
            // is written as 0, 2^27 - 1, 2^28 - 2 and then 0 again, which decode counts as one
            // wrap.
            units = target < kRange ? target : 0;
            putTimeHigh(units);
        }
        // A step back is written in one go, without keep-alive words. If it is more than half the
        // range, decode takes it for a wrap.
        if (target < units) {
            units = target;
            putTimeHigh(units);
        }
        while (units < target) {
            // The last step is cut to what remains, so units lands exactly on the target and the
            // loop ends.
            units += options.keepAliveUnits == 0 ? target - units : std::min(target - units, options.keepAliveUnits);
            putTimeHigh(units);
        }
    };
    for (const StreamItem& item : mergeByTime(events, triggers)) {
        if (item.isTrigger) {
            const Trigger& g = triggers[item.index];
            setTime(g.t);
            out.push_back(trigger(static_cast<unsigned>(g.t & 63), g.channel, g.value));
        } else {
            const Event& e = events[item.index];
            setTime(e.t);
            out.push_back(event(e.p, static_cast<unsigned>(e.t & 63), e.x, e.y));
        }
    }
    return out;
}

Bytes encodeRaw(unsigned width, unsigned height, const std::vector<std::uint32_t>& words, const Options& options) {
    Bytes out;
    appendText(out, options.header ? *options.header : evtHeader("2.0", "EVT2", width, height));
    for (const std::uint32_t w : words) appendLittleEndian(out, w, 4);
    if (options.cutOffLastWord) out.insert(out.end(), {0x01, 0x02, 0x03});
    return out;
}

Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options) {
    // The prefix is already at the front of the words that encodeWords returns; encodeRaw needs
    // just the header and cut-off options.
    Options raw = options;
    raw.prefix.clear();
    return encodeRaw(width, height, encodeWords(events, triggers, options), raw);
}

Decoded decode(const Bytes& file) {
    const EvtHead head = readEvtHead(file);
    Decoded out;
    out.width = head.width;
    out.height = head.height;
    bool haveTime = false;
    std::uint64_t wraps = 0, high = 0;
    for (std::size_t at = head.dataOffset; at + 4 <= file.size(); at += 4) {
        const auto w = static_cast<std::uint32_t>(loadLittleEndian(file.data() + at, 4));
        const unsigned type = w >> 28;
        // Worked out from the TIME_HIGH seen so far, before this word can change it; it has
        // meaning for event and trigger words alone.
        const std::uint64_t time = ((wraps * kRange + high) << 6) | ((w >> 22) & 0x3Fu);
        if (type == 0x8) {
            const std::uint64_t value = w & 0x0FFFFFFFu;
            // A drop from 0x0FFFFFFF to 0 exceeds 2^27 and adds a wrap. From 100 to 90 adds none,
            // so the decoded time goes back.
            if (haveTime && value < high && high - value > kRange / 2) ++wraps;
            high = value;
            haveTime = true;
        } else if ((type == 0x0 || type == 0x1) && haveTime) {
            // The type doubles as the polarity, 0 for OFF and 1 for ON.
            out.events.push_back({time, static_cast<std::uint16_t>((w >> 11) & 0x7FFu), static_cast<std::uint16_t>(w & 0x7FFu),
                                  static_cast<std::uint8_t>(type)});
        } else if (type == 0xA && haveTime) {
            out.triggers.push_back({time, static_cast<std::uint8_t>((w >> 8) & 0x1Fu), static_cast<std::uint8_t>(w & 1u)});
        }
    }
    return out;
}

}  // namespace test_codec::evt2
