/*
 * Turns DVS and ATIS events into Event Stream bytes and reads such bytes back. Both encoders start
 * from header() and keep the previous time, so each item becomes its overflow bytes, one time byte
 * and four position bytes. decode() sums the same deltas from 0, which makes file order part of
 * the data.
 */
#include "event_stream_codec.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace test_codec::event_stream {
namespace {

const std::string kMagic = "Event Stream";

void appendPosition(Bytes& out, unsigned x, unsigned y) {
    appendLittleEndian(out, x, 2);
    appendLittleEndian(out, y, 2);
}

}  // namespace

Bytes header(Type type, unsigned width, unsigned height, Version version) {
    Bytes out;
    appendText(out, kMagic);
    out.push_back(version.major);
    out.push_back(version.minor);
    out.push_back(version.patch);
    out.push_back(static_cast<std::uint8_t>(type));
    if (type != Type::Generic) {
        appendLittleEndian(out, width, 2);
        appendLittleEndian(out, height, 2);
    }
    return out;
}

Bytes encodeDvs(unsigned width, unsigned height, const std::vector<Event>& events, const Options& options) {
    Bytes out = header(Type::Dvs, width, height);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        // The delta is unsigned, so a time that goes back would wrap to a huge value and a flood
        // of overflow bytes. Equal times pass and give delta 0.
        if (e.t < previous) throw std::invalid_argument("Event Stream times never go back");
        std::uint64_t delta = e.t - previous;
        previous = e.t;
        if (options.resetBytes && i % 100 == 99) out.push_back(0xFE);
        // What is left is 0..126, so the time byte stays at or below 0xFD, clear of both special
        // bytes. Delta 300 with polarity 1 gives 0xFF, 0xFF, then 46 << 1 | 1 = 0x5D.
        for (; delta >= 127; delta -= 127) out.push_back(0xFF);
        out.push_back(static_cast<std::uint8_t>((delta << 1) | (e.p & 1u)));
        appendPosition(out, e.x, e.y);
    }
    if (options.cutOffLastEvent) out.insert(out.end(), {0x02, 0x01, 0x00});
    return out;
}

Bytes encodeAtis(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Exposure>& exposures,
                 const Options& options) {
    Bytes out = header(Type::Atis, width, height);
    std::uint64_t previous = 0;
    auto put = [&](std::uint64_t t, unsigned kind, unsigned x, unsigned y) {
        if (t < previous) throw std::invalid_argument("Event Stream times never go back");
        std::uint64_t delta = t - previous;
        previous = t;
        // 189 is 3 x 63. The remainder ends up in 0..62, so the time byte is at most 0xFB. Delta
        // 200 of an ON event gives 0xFF, then 11 << 2 | 2 = 0x2E.
        for (; delta >= 189; delta -= 189) out.push_back(0xFF);
        if (delta >= 126) {
            out.push_back(0xFE);
            delta -= 126;
        } else if (delta >= 63) {
            out.push_back(0xFD);
            delta -= 63;
        }
        out.push_back(static_cast<std::uint8_t>((delta << 2) | kind));
        appendPosition(out, x, y);
    };
    std::size_t x = 0;
    for (const Event& e : events) {
        // Merges two lists that must each be in time order, or put() throws. At equal times the
        // event goes before the exposure.
        for (; x < exposures.size() && exposures[x].t < e.t; ++x) put(exposures[x].t, exposures[x].end ? 3 : 1, exposures[x].x, exposures[x].y);
        put(e.t, e.p != 0 ? 2 : 0, e.x, e.y);
    }
    for (; x < exposures.size(); ++x) put(exposures[x].t, exposures[x].end ? 3 : 1, exposures[x].x, exposures[x].y);
    if (options.cutOffLastEvent) out.insert(out.end(), {0x08, 0x01, 0x00});
    return out;
}

Decoded decode(const Bytes& file, Tally* tally) {
    Tally seen;
    Decoded out;
    if (file.size() < 20 || std::string(file.begin(), file.begin() + 12) != kMagic) throw std::invalid_argument("not an Event Stream");
    const auto type = static_cast<Type>(file[15]);
    if (type != Type::Dvs && type != Type::Atis) throw std::invalid_argument("the decoder reads DVS and ATIS streams");
    out.width = static_cast<unsigned>(loadLittleEndian(file.data() + 16, 2));
    out.height = static_cast<unsigned>(loadLittleEndian(file.data() + 18, 2));
    std::uint64_t t = 0;
    std::size_t at = 20;
    while (at < file.size()) {
        const std::uint8_t b = file[at];
        if (type == Type::Dvs && b == 0xFF) {
            t += 127;
            ++seen.overflowBytes;
            ++at;
            continue;
        }
        if (type == Type::Dvs && b == 0xFE) {
            ++seen.resetBytes;
            ++at;
            continue;
        }
        // Bytes without a position must be handled before the length check below, or one near the
        // end would pass for a cut-off event.
        if (type == Type::Atis && b >= 0xFC) {
            t += 63u * (b & 3u);
            ++seen.overflowBytes;
            ++at;
            continue;
        }
        if (at + 5 > file.size()) {
            seen.endsOnAnEvent = false;
            break;
        }
        const std::uint64_t delta = type == Type::Dvs ? b >> 1 : b >> 2;
        t += delta;
        seen.largestDelta = std::max(seen.largestDelta, delta);
        seen.zeroDeltas += delta == 0 ? 1 : 0;
        const auto x = static_cast<std::uint16_t>(loadLittleEndian(file.data() + at + 1, 2));
        const auto y = static_cast<std::uint16_t>(loadLittleEndian(file.data() + at + 3, 2));
        at += 5;
        // The time was already added above, so leaving the exposure out keeps later events right.
        // Its delta also counts in largestDelta and zeroDeltas.
        if (type == Type::Atis && (b & 1u) != 0) {
            ++seen.exposures;
            continue;
        }
        const auto polarity = static_cast<std::uint8_t>(type == Type::Dvs ? b & 1u : (b >> 1) & 1u);
        out.events.push_back({t, x, y, polarity});
    }
    // Reached only when nothing was thrown, so a refused stream leaves the caller's tally as it
    // was.
    if (tally != nullptr) *tally = seen;
    return out;
}

}  // namespace test_codec::event_stream
