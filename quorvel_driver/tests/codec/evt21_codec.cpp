#include "evt21_codec.h"

#include <algorithm>

namespace quorvel_test_codec {
namespace {

constexpr std::uint64_t kTimeHighMask = (1ull << 28) - 1;
// Steps of TIME_HIGH below half its range: a reader sees every one forward.
constexpr std::uint64_t kLargestStep = (1ull << 27) - 1;

std::uint64_t word(unsigned type, std::uint64_t payload) {
    return (static_cast<std::uint64_t>(type & 0xFu) << 60) | (payload & ((1ull << 60) - 1));
}

}  // namespace

std::string evt21Header(unsigned width, unsigned height, const std::string& formatName) {
    return "% camera_integrator_name test\n% evt 2.1\n% format " + formatName + ";height=" + std::to_string(height) +
           ";width=" + std::to_string(width) + "\n% end\n";
}

std::uint64_t evt21TimeHigh(std::uint64_t t) { return word(0x8, ((t >> 6) & kTimeHighMask) << 32); }

std::uint64_t evt21Events(std::uint64_t t, bool on, unsigned baseX, unsigned y, std::uint32_t mask) {
    return word(on ? 0x1 : 0x0, ((t & 63u) << 54) | (static_cast<std::uint64_t>(baseX & 0x7FFu) << 43) |
                                    (static_cast<std::uint64_t>(y & 0x7FFu) << 32) | mask);
}

std::uint64_t evt21Trigger(std::uint64_t t, unsigned channel, unsigned value) {
    return word(0xA, ((t & 63u) << 54) | (static_cast<std::uint64_t>(channel & 0x1Fu) << 40) |
                         (static_cast<std::uint64_t>(value & 1u) << 32));
}

std::uint64_t evt21Other(unsigned type, std::uint64_t payload) { return word(type, payload); }

std::vector<std::uint8_t> evt21File(const std::string& header, const std::vector<std::uint64_t>& words) {
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (const std::uint64_t w : words) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return bytes;
}

std::vector<std::uint64_t> encodeEvt21(const std::vector<Evt21Event>& events, const std::vector<Evt21Trigger>& triggers,
                                       std::vector<Evt21Event>* expected) {
    std::vector<std::uint64_t> words;
    bool haveHigh = false;
    std::uint64_t high = 0;  // t >> 6 of the last TIME_HIGH written
    auto moveTo = [&](std::uint64_t t) {
        const std::uint64_t target = t >> 6;
        if (!haveHigh) {
            haveHigh = true;
            high = target;
            words.push_back(evt21TimeHigh(t));
            return;
        }
        while (high < target) {
            high += std::min(target - high, kLargestStep);
            words.push_back(evt21TimeHigh(high << 6));
        }
    };
    std::size_t e = 0, g = 0;
    while (e < events.size() || g < triggers.size()) {
        if (g < triggers.size() && (e == events.size() || triggers[g].t <= events[e].t)) {
            moveTo(triggers[g].t);
            words.push_back(evt21Trigger(triggers[g].t, triggers[g].channel, triggers[g].value));
            ++g;
            continue;
        }
        // A run: the same time, row and polarity, x ascending within 32 of
        // the first.
        const Evt21Event& first = events[e];
        moveTo(first.t);
        std::uint32_t mask = 1;
        std::size_t next = e + 1;
        unsigned lastX = first.x;
        while (next < events.size()) {
            const Evt21Event& ev = events[next];
            if (ev.t != first.t || ev.y != first.y || ev.p != first.p || ev.x <= lastX || ev.x - first.x >= 32) break;
            mask |= 1u << (ev.x - first.x);
            lastX = ev.x;
            ++next;
        }
        words.push_back(evt21Events(first.t, first.p != 0, first.x, first.y, mask));
        if (expected != nullptr) expected->insert(expected->end(), events.begin() + static_cast<long>(e), events.begin() + static_cast<long>(next));
        e = next;
    }
    return words;
}

}  // namespace quorvel_test_codec
