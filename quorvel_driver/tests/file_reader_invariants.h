// The promises of a file reader that can be checked at about the cost of
// two reads of the file, so that the fuzz targets check them on every input
// (file_reader_exercise.h adds the costly cross-checks):
// - the getters agree: the span is not reversed, events need a sensor;
// - one read of the whole span finds exactly the reported event count, each
//   event inside the span, inside the sensor, with polarity 0 or 1, and in
//   time order as far as the reader promises it;
// - the span cut in two at a time chosen from the seed reads as the two
//   parts of the whole read: the same events, in the same order.
//
// No gtest here: the fuzz targets are built without it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "files/bag_file_reader.h"
#include "files/indexed_file_reader.h"
#include "formats/dat_decoder.h"
#include "formats/evt21_decoder.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/evt3_packet_decoder.h"
#include "formats/libcaer_cmp_packet_decoder.h"
#include "formats/libcaer_packet_decoder.h"
#include "formats/text_decoder.h"
#include "simd/simd_path.h"
#include "quorvel/file_reader.h"
#include "quorvel/records.h"

namespace quorvel::testing {

// A small deterministic generator, so that one input always takes the same
// spans (a crash found once replays).
class SpanRandom {
public:
    explicit SpanRandom(std::uint64_t seed) : state_(seed ^ 0x9E3779B97F4A7C15ull) {}
    std::uint64_t next() {
        // splitmix64
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, bound]; bound may be any value.
    std::uint64_t upTo(std::uint64_t bound) { return bound == ~0ull ? next() : next() % (bound + 1); }

private:
    std::uint64_t state_;
};

inline std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

inline bool sameEvent(const EventRecord& a, const EventRecord& b) {
    return a.timestampUs == b.timestampUs && a.x == b.x && a.y == b.y && a.polarity == b.polarity;
}

// How far an event of a read may lie before the latest one before it. The
// EVT 2.x readers keep file order, in which the six low time bits of the
// events under one TIME_HIGH go back and forth; every other reader gives
// its events in time order (a file out of order is read from a sorted
// copy, and EVT 3.0 drops what goes back).
inline std::uint64_t promisedOrderSlackUs(const EvFileReader& reader) {
    if (dynamic_cast<const IndexedFileReader<Evt2Decoder>*>(&reader) != nullptr) return Evt2Decoder::kOrderSlackUs;
    if (dynamic_cast<const IndexedFileReader<Evt21Decoder>*>(&reader) != nullptr) return Evt21Decoder::kOrderSlackUs;
    return 0;
}

// Whether the reader decodes on the decoding path chosen when it was made:
// the EVT 3.0 and EVT 2.0 decoders take one (EVT 3.0 in files and in ROS 2
// bags); every other reader decodes
// alike on every path, so that comparing its paths finds nothing. (A
// decoder that comes to take a path fails the build here until it is
// added.)
inline bool decodesOnAPath(const EvFileReader& reader) {
    static_assert(std::is_constructible_v<Evt3Decoder, unsigned, unsigned, simd::Path>);
    static_assert(std::is_constructible_v<Evt2Decoder, unsigned, unsigned, simd::Path>);
    static_assert(!std::is_constructible_v<Evt21Decoder, unsigned, unsigned, simd::Path>);
    static_assert(!std::is_constructible_v<DatDecoder, unsigned, unsigned, simd::Path>);
    static_assert(!std::is_constructible_v<TextDecoder, unsigned, unsigned, simd::Path>);
    static_assert(std::is_constructible_v<Evt3PacketDecoder, unsigned, unsigned, simd::Path>);
    static_assert(!std::is_constructible_v<LibcaerPacketDecoder, unsigned, unsigned, simd::Path>);
    static_assert(!std::is_constructible_v<LibcaerCmpPacketDecoder, unsigned, unsigned, simd::Path>);
    return dynamic_cast<const IndexedFileReader<Evt3Decoder>*>(&reader) != nullptr ||
           dynamic_cast<const IndexedFileReader<Evt2Decoder>*>(&reader) != nullptr ||
           dynamic_cast<const BagFileReader<Evt3PacketDecoder>*>(&reader) != nullptr;
}

// The first difference between `part`, a read of [from, to), and the events
// of `whole` (the read of the whole span) that lie in [from, to), in order;
// "" when they are the same.
inline std::string differenceFromWhole(const EvFileReader::EventList& whole, const EvFileReader::EventList* part,
                                       std::uint64_t from, std::uint64_t to, const std::string& what) {
    std::size_t at = 0;
    const std::size_t partSize = part ? part->size() : 0;
    std::size_t expected = 0;
    for (const EventRecord& e : whole) {
        if (e.timestampUs < from || e.timestampUs >= to) continue;
        ++expected;
        if (at < partSize && !sameEvent((*part)[at], e)) {
            return what + ": event " + std::to_string(at) + " is at " + std::to_string((*part)[at].timestampUs) +
                   " (" + std::to_string((*part)[at].x) + ", " + std::to_string((*part)[at].y) +
                   "), the whole span's is at " + std::to_string(e.timestampUs) + " (" + std::to_string(e.x) + ", " +
                   std::to_string(e.y) + ")";
        }
        ++at;
    }
    if (partSize != expected) {
        return what + " holds " + std::to_string(partSize) + " events, the whole span " + std::to_string(expected) +
               " of that span";
    }
    return "";
}

// What a reader answers about its whole file: the getters, and the events
// of the whole span in the order read. Readers of one file on two decoding
// paths must answer the same.
struct ReaderAnswers {
    std::uint64_t start = 0, end = 0, count = 0;
    unsigned width = 0, height = 0;
    std::vector<EventRecord> events;
};

inline ReaderAnswers answersOf(EvFileReader& reader) {
    ReaderAnswers a;
    reader.getStartTimestamp(a.start);
    reader.getEndTimestamp(a.end);
    reader.getEventCount(a.count);
    a.width = reader.getWidth();
    a.height = reader.getHeight();
    if (const auto all = reader.readRange(a.start, a.end - a.start)) a.events.assign(all->begin(), all->end());
    return a;
}

// The first difference of `found` from `expected` (`whose` answers), or "".
inline std::string differenceFrom(const ReaderAnswers& expected, const ReaderAnswers& found, const std::string& whose) {
    auto numbers = [](const ReaderAnswers& a) {
        return "span [" + std::to_string(a.start) + ", " + std::to_string(a.end) + "), " + std::to_string(a.count) +
               " events, " + std::to_string(a.width) + " x " + std::to_string(a.height);
    };
    if (found.start != expected.start || found.end != expected.end || found.count != expected.count ||
        found.width != expected.width || found.height != expected.height) {
        return numbers(found) + "; " + whose + ": " + numbers(expected);
    }
    const std::size_t common = std::min(found.events.size(), expected.events.size());
    for (std::size_t i = 0; i < common; ++i) {
        const EventRecord& f = found.events[i];
        const EventRecord& e = expected.events[i];
        if (!sameEvent(f, e)) {
            return "event " + std::to_string(i) + " is at " + std::to_string(f.timestampUs) + " (" +
                   std::to_string(f.x) + ", " + std::to_string(f.y) + ") p" + std::to_string(f.polarity) + "; " +
                   whose + ": at " + std::to_string(e.timestampUs) + " (" + std::to_string(e.x) + ", " +
                   std::to_string(e.y) + ") p" + std::to_string(e.polarity);
        }
    }
    if (found.events.size() != expected.events.size()) {
        return "the whole span reads " + std::to_string(found.events.size()) + " events; " + whose + ": " +
               std::to_string(expected.events.size());
    }
    return "";
}

// The first broken promise among the cheap ones above, or "" when all held.
// A reader that is not open promises nothing. `seed` picks the cut; the
// reader's answers go to `answers` when given (the read above is theirs).
inline std::string checkReaderInvariants(EvFileReader& reader, std::uint64_t seed, ReaderAnswers* answers = nullptr) {
    if (!reader.isOpen()) return "";
    std::uint64_t start = 0, end = 0, count = 0;
    if (!reader.getStartTimestamp(start) || !reader.getEndTimestamp(end) || !reader.getEventCount(count)) {
        return "a getter of an open reader failed";
    }
    if (end < start) return "end timestamp " + std::to_string(end) + " is before start " + std::to_string(start);
    const unsigned width = reader.getWidth();
    const unsigned height = reader.getHeight();
    if (count != 0 && (width == 0 || height == 0)) return "events but no sensor size";

    // Held, so that the reads below cannot reuse it.
    const auto whole = reader.readRange(start, end - start);
    const EvFileReader::EventList none;
    const EvFileReader::EventList& events = whole ? *whole : none;
    if (answers != nullptr) {
        *answers = {start, end, count, width, height, std::vector<EventRecord>(events.begin(), events.end())};
    }
    if (events.size() != count) {
        return "the whole span holds " + std::to_string(events.size()) + " events, the reader counted " +
               std::to_string(count);
    }
    const std::uint64_t slack = promisedOrderSlackUs(reader);
    std::uint64_t latest = 0;
    for (const auto& e : events) {
        if (e.timestampUs < start || e.timestampUs >= end) {
            return "an event at " + std::to_string(e.timestampUs) + " lies outside the file's span [" +
                   std::to_string(start) + ", " + std::to_string(end) + ")";
        }
        if (e.x >= width || e.y >= height) {
            return "an event at (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") lies outside the " +
                   std::to_string(width) + " x " + std::to_string(height) + " sensor";
        }
        if (e.polarity > 1) return "an event has polarity " + std::to_string(e.polarity);
        if (e.timestampUs + slack < latest) {
            return "an event at " + std::to_string(e.timestampUs) + " comes after one at " + std::to_string(latest) +
                   (slack == 0 ? "" : ", more than " + std::to_string(slack) + " us later");
        }
        latest = std::max(latest, e.timestampUs);
    }

    // Two reads that meet at the cut: the first starts from a checkpoint, the
    // second goes on from where the first stopped. (The cut has a stream of
    // its own: the spans of file_reader_exercise.h take the seed as it is, so
    // that a kept input still reads the spans it once broke a reader with.)
    SpanRandom random(seed ^ 0xC0FFEEull);
    const std::uint64_t cut = start + random.upTo(end - start);
    const auto before = reader.readRange(start, cut - start);
    std::string broken = differenceFromWhole(events, before.get(), start, cut,
                                             "readRange(" + std::to_string(start) + ", " + std::to_string(cut - start) + ")");
    if (!broken.empty()) return broken;
    const auto after = reader.readRange(cut, end - cut);
    return differenceFromWhole(events, after.get(), cut, end,
                               "readRange(" + std::to_string(cut) + ", " + std::to_string(end - cut) + ")");
}

// Writes `size` bytes at `data` to `scratchPath`; false when it cannot.
inline bool writeScratchFile(const std::uint8_t* data, std::size_t size, const std::string& scratchPath) {
    std::FILE* out = std::fopen(scratchPath.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    const bool closed = std::fclose(out) == 0;
    return written && closed;
}

// Writes the bytes to `scratchPath` and opens that file through
// createFileReader: empty when no reader knows it, or when the file cannot
// be written (then `broken` says so).
inline std::unique_ptr<EvFileReader> openAsFile(const std::uint8_t* data, std::size_t size,
                                                const std::string& scratchPath, std::string& broken) {
    if (!writeScratchFile(data, size, scratchPath)) {
        broken = "cannot write " + scratchPath;
        return {};
    }
    return EvFileReader::createFileReader(scratchPath);
}

}  // namespace quorvel::testing
