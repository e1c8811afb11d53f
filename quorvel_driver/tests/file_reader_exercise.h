// The checks that the file-reader fuzz targets run on every input, shared
// with the regression test that replays kept inputs in the normal build.
//
// A file of any bytes, opened through EvFileReader::createFileReader, must
// either be refused or give a reader whose answers agree with each other:
// every event of a read lies in the span asked for and inside the reported
// sensor, a read of the whole span finds the reported event count, adjacent
// spans add up to their union, and sequential reading covers the file in a
// bounded number of steps and yields the same events as one random-access
// read. Crashes, overflows and undefined behaviour are the sanitizers' part.
//
// No gtest here: the fuzz targets are built without it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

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

using ExercisedEvent = std::tuple<std::uint64_t, std::uint16_t, std::uint16_t, std::uint8_t>;

inline std::vector<ExercisedEvent> sortedEvents(const EvFileReader::EventList& events) {
    std::vector<ExercisedEvent> out;
    out.reserve(events.size());
    for (const auto& e : events) out.emplace_back(e.timestampUs, e.x, e.y, e.polarity);
    std::sort(out.begin(), out.end());
    return out;
}

// The first broken promise of `reader`, or "" when all held. `seed` picks
// the spans read.
inline std::string exerciseFileReader(EvFileReader& reader, std::uint64_t seed) {
    if (!reader.isOpen()) return "";
    std::uint64_t start = 0, end = 0, count = 0;
    if (!reader.getStartTimestamp(start) || !reader.getEndTimestamp(end) || !reader.getEventCount(count)) {
        return "a getter of an open reader failed";
    }
    if (end < start) return "end timestamp " + std::to_string(end) + " is before start " + std::to_string(start);
    const unsigned width = reader.getWidth();
    const unsigned height = reader.getHeight();
    if (count != 0 && (width == 0 || height == 0)) return "events but no sensor size";

    // Checks one read of [from, from + length) and returns its events.
    std::string broken;
    auto readChecked = [&](std::uint64_t from, std::uint64_t length) -> std::shared_ptr<const EvFileReader::EventList> {
        auto events = reader.readRange(from, length);
        if (!events) return events;
        const std::uint64_t to = length > ~0ull - from ? ~0ull : from + length;
        for (const auto& e : *events) {
            if (e.timestampUs < from || e.timestampUs >= to) {
                broken = "readRange(" + std::to_string(from) + ", " + std::to_string(length) +
                         ") returned an event at " + std::to_string(e.timestampUs);
                break;
            }
            if (e.timestampUs < start || e.timestampUs >= end) {
                broken = "an event at " + std::to_string(e.timestampUs) + " lies outside the file's span";
                break;
            }
            if (e.x >= width || e.y >= height) {
                broken = "an event at (" + std::to_string(e.x) + ", " + std::to_string(e.y) +
                         ") lies outside the sensor";
                break;
            }
            if (e.polarity > 1) {
                broken = "an event has polarity " + std::to_string(e.polarity);
                break;
            }
        }
        return events;
    };
    auto sizeOf = [](const std::shared_ptr<const EvFileReader::EventList>& events) -> std::uint64_t {
        return events ? events->size() : 0;
    };

    const auto whole = readChecked(start, end - start);
    if (!broken.empty()) return broken;
    if (sizeOf(whole) != count) {
        return "the whole span holds " + std::to_string(sizeOf(whole)) + " events, the reader counted " +
               std::to_string(count);
    }
    const auto wholeSorted = whole ? sortedEvents(*whole) : std::vector<ExercisedEvent>{};

    // Random spans, some hanging over either end, some empty or huge; split
    // in two, the halves add up to the whole.
    SpanRandom random(seed);
    const std::uint64_t span = end - start;
    for (int i = 0; i < 8; ++i) {
        std::uint64_t from = 0, length = 0;
        switch (random.upTo(4)) {
        case 0: from = start + random.upTo(span); length = random.upTo(span); break;
        case 1: from = random.upTo(start); length = random.upTo(span + (start - from) + 16); break;
        case 2: from = end - random.upTo(std::min<std::uint64_t>(span, 64)); length = random.next(); break;
        case 3: from = random.next(); length = random.next(); break;
        default: from = start; length = ~0ull; break;
        }
        const std::uint64_t cut = random.upTo(length);
        // Counts only: a result let go of is reused by the next read.
        const std::uint64_t allCount = sizeOf(readChecked(from, length));
        if (!broken.empty()) return broken;
        const std::uint64_t firstCount = sizeOf(readChecked(from, cut));
        if (!broken.empty()) return broken;
        const std::uint64_t rest = cut > ~0ull - from ? 0 : length - cut;
        const std::uint64_t secondCount = sizeOf(readChecked(from + std::min<std::uint64_t>(cut, ~0ull - from), rest));
        if (!broken.empty()) return broken;
        if (cut <= ~0ull - from && firstCount + secondCount != allCount) {
            return "readRange(" + std::to_string(from) + ", " + std::to_string(length) + ") holds " +
                   std::to_string(allCount) + " events, its halves at " + std::to_string(cut) + " hold " +
                   std::to_string(firstCount) + " + " + std::to_string(secondCount);
        }
    }

    // Sequential reading from the start: a bounded number of steps to the
    // end, with the events of the whole span, and the triggers delivered
    // synchronously.
    std::uint64_t triggers = 0;
    const int id = reader.addTriggerCallback([&](const TriggerRecord& t) {
        ++triggers;
        if (t.timestampUs < start || t.timestampUs >= end) broken = "a trigger lies outside the file's span";
    });
    if (id == 0) return "addTriggerCallback returned 0";
    const std::uint64_t steps = 1 + random.upTo(31);
    const std::uint64_t step = span / steps + 1;
    reader.seek(start);
    std::vector<ExercisedEvent> sequential;
    std::uint64_t taken = 0;
    while (!reader.atEnd()) {
        if (++taken > steps + 2) return "readNext took more than " + std::to_string(steps + 2) + " steps of " +
                                        std::to_string(step) + " us over " + std::to_string(span) + " us";
        const std::uint64_t before = reader.currentTimestamp();
        const auto events = reader.readNext(step);
        if (reader.currentTimestamp() <= before) return "readNext did not advance";
        if (events) {
            for (const auto& e : *events) {
                if (e.timestampUs < before || e.timestampUs >= reader.currentTimestamp()) {
                    return "readNext returned an event outside the step it read";
                }
                sequential.emplace_back(e.timestampUs, e.x, e.y, e.polarity);
            }
        }
    }
    reader.removeTriggerCallback(id);
    if (!broken.empty()) return broken;
    if (reader.currentTimestamp() != end) return "sequential reading ended off the end timestamp";
    std::sort(sequential.begin(), sequential.end());
    if (sequential != wholeSorted) {
        return "sequential reading found " + std::to_string(sequential.size()) + " events, readRange " +
               std::to_string(wholeSorted.size());
    }
    // Reading again after the callback went gives no more triggers.
    const std::uint64_t triggersSeen = triggers;
    reader.seek(start);
    reader.readNext(span);
    if (triggers != triggersSeen) return "a removed trigger callback was called";
    return "";
}

// Writes `bytes` to `scratchPath`, opens it through createFileReader and
// exercises the reader, if one opened. "" when all held.
inline std::string exerciseFileBytes(const std::uint8_t* data, std::size_t size, const std::string& scratchPath) {
    {
        std::FILE* out = std::fopen(scratchPath.c_str(), "wb");
        if (out == nullptr) return "cannot write " + scratchPath;
        const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
        const bool closed = std::fclose(out) == 0;
        if (!written || !closed) return "cannot write " + scratchPath;
    }
    auto reader = EvFileReader::createFileReader(scratchPath);
    if (!reader) return "";
    return exerciseFileReader(*reader, fnv1a(data, size));
}

}  // namespace quorvel::testing
