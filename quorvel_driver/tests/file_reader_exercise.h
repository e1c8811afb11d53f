// The checks that the file-reader fuzz targets run on the inputs they
// sample and on every input of their corpus, shared with the tests that
// replay kept inputs and with the readers' own tests.
//
// A file of any bytes, opened through EvFileReader::createFileReader, must
// either be refused or give a reader whose answers agree with each other:
// the cheap promises of file_reader_invariants.h, and besides: reads of
// random spans (some hanging over either end, some empty or huge) hold the
// events of the whole span that lie in them, in its order, and two halves
// add up to their union; sequential reading covers the file in a bounded
// number of steps and yields the same events as one random-access read;
// the span is tight around the events and the triggers that reading
// delivers; and a removed trigger callback is not called again. Where the
// reader offers span access (quorvel/span_access.h): each random span
// handed over in pieces of a random size is its readRange, a piece that
// says stop is the last one, and counting step by step gives readNext's
// sizes, triggers and positions. Crashes, overflows and undefined
// behaviour are the sanitizers' part.
//
// No gtest here: the fuzz targets are built without it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "file_reader_invariants.h"
#include "quorvel/file_reader.h"
#include "quorvel/records.h"
#include "quorvel/span_access.h"

namespace quorvel::testing {

using ExercisedEvent = std::tuple<std::uint64_t, std::uint16_t, std::uint16_t, std::uint8_t>;

inline std::vector<ExercisedEvent> sortedEvents(const EvFileReader::EventList& events) {
    std::vector<ExercisedEvent> out;
    out.reserve(events.size());
    for (const auto& e : events) out.emplace_back(e.timestampUs, e.x, e.y, e.polarity);
    std::sort(out.begin(), out.end());
    return out;
}

// The first difference between readRangeInPieces(from, length) in pieces of
// at most `most` events and `expected` (readRange of the same span), or "".
// With `stopAfter` != 0 the read is stopped by that piece, which must then
// be the last one.
inline std::string piecesDifference(EvFileSpanAccess& access, const EvFileReader::EventList& expected,
                                    std::uint64_t from, std::uint64_t length, std::size_t most, std::size_t stopAfter) {
    const std::string what = "readRangeInPieces(" + std::to_string(from) + ", " + std::to_string(length) + ", " +
                             std::to_string(most) + ")";
    std::size_t at = 0, pieces = 0;
    std::string broken;
    const bool complete = access.readRangeInPieces(from, length, most, [&](const EventRecord* events, std::size_t n) {
        ++pieces;
        if (stopAfter != 0 && pieces > stopAfter && broken.empty()) broken = what + " went on after a piece said stop";
        if ((n == 0 || n > std::max<std::size_t>(most, 1)) && broken.empty()) {
            broken = what + " handed over a piece of " + std::to_string(n) + " events";
        }
        for (std::size_t i = 0; i < n && broken.empty(); ++i, ++at) {
            if (at >= expected.size() || !sameEvent(events[i], expected[at])) {
                broken = what + ": event " + std::to_string(at) + " differs from readRange's";
            }
        }
        return stopAfter == 0 || pieces < stopAfter;
    });
    if (!broken.empty()) return broken;
    if (stopAfter != 0 && pieces == stopAfter) {
        return complete ? what + " said it was complete after a piece said stop" : "";
    }
    if (!complete) return what + " said it was stopped, and no piece said stop";
    if (at != expected.size()) {
        return what + " handed over " + std::to_string(at) + " events, readRange holds " + std::to_string(expected.size());
    }
    return "";
}

// The first broken promise of `reader`, or "" when all held. `seed` picks
// the cut and the spans read.
inline std::string exerciseFileReader(EvFileReader& reader, std::uint64_t seed) {
    if (!reader.isOpen()) return "";
    std::string broken = checkReaderInvariants(reader, seed);
    if (!broken.empty()) return broken;
    std::uint64_t start = 0, end = 0, count = 0;
    reader.getStartTimestamp(start);
    reader.getEndTimestamp(end);
    reader.getEventCount(count);
    const unsigned width = reader.getWidth();
    const unsigned height = reader.getHeight();

    // Checks one read of [from, from + length) against the whole span's
    // events and returns its size.
    const auto whole = reader.readRange(start, end - start);
    const EvFileReader::EventList none;
    const EvFileReader::EventList& wholeEvents = whole ? *whole : none;
    auto readChecked = [&](std::uint64_t from, std::uint64_t length) -> std::uint64_t {
        const auto events = reader.readRange(from, length);
        if (!events) return 0;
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
        if (broken.empty()) {
            broken = differenceFromWhole(wholeEvents, events.get(), from, to,
                                         "readRange(" + std::to_string(from) + ", " + std::to_string(length) + ")");
        }
        return events->size();
    };
    const auto wholeSorted = sortedEvents(wholeEvents);

    // Random spans, some hanging over either end, some empty or huge; split
    // in two, the halves add up to the whole; in pieces, the same events.
    auto* access = dynamic_cast<EvFileSpanAccess*>(&reader);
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
        const std::uint64_t allCount = readChecked(from, length);
        if (!broken.empty()) return broken;
        if (access != nullptr) {
            const auto expected = reader.readRange(from, length);
            const std::size_t most = static_cast<std::size_t>(random.upTo(2000));
            broken = piecesDifference(*access, expected ? *expected : none, from, length, most, 0);
            if (broken.empty() && expected && expected->size() > most + 1) {
                broken = piecesDifference(*access, *expected, from, length, most, 1 + random.upTo(1));
            }
            if (!broken.empty()) return broken;
        }
        const std::uint64_t firstCount = readChecked(from, cut);
        if (!broken.empty()) return broken;
        const std::uint64_t rest = cut > ~0ull - from ? 0 : length - cut;
        const std::uint64_t secondCount = readChecked(from + std::min<std::uint64_t>(cut, ~0ull - from), rest);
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
    std::uint64_t earliest = ~0ull, latest = 0;  // of the events and triggers read
    const int id = reader.addTriggerCallback([&](const TriggerRecord& t) {
        ++triggers;
        if (t.timestampUs < start || t.timestampUs >= end) broken = "a trigger lies outside the file's span";
        earliest = std::min(earliest, t.timestampUs);
        latest = std::max(latest, t.timestampUs);
    });
    if (id == 0) return "addTriggerCallback returned 0";
    const std::uint64_t steps = 1 + random.upTo(31);
    const std::uint64_t step = span / steps + 1;
    reader.seek(start);
    std::vector<ExercisedEvent> sequential;
    std::vector<std::uint64_t> stepEvents, stepEnds, stepTriggers;  // per step: its events, position, triggers so far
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
                earliest = std::min(earliest, e.timestampUs);
                latest = std::max(latest, e.timestampUs);
            }
        }
        stepEvents.push_back(events ? events->size() : 0);
        stepEnds.push_back(reader.currentTimestamp());
        stepTriggers.push_back(triggers);
    }
    if (!broken.empty()) return broken;
    if (access != nullptr) {
        // The same steps counted: readNext's sizes, positions and triggers
        // (the callback above counts them on).
        const std::uint64_t triggersRead = triggers;
        reader.seek(start);
        for (std::size_t i = 0; i < stepEvents.size(); ++i) {
            const std::uint64_t counted = access->countNext(step);
            if (counted != stepEvents[i] || reader.currentTimestamp() != stepEnds[i] ||
                triggers - triggersRead != stepTriggers[i]) {
                return "countNext(" + std::to_string(step) + ") at step " + std::to_string(i) + " counted " +
                       std::to_string(counted) + " events, readNext read " + std::to_string(stepEvents[i]) +
                       " (positions " + std::to_string(reader.currentTimestamp()) + " and " +
                       std::to_string(stepEnds[i]) + ", triggers " + std::to_string(triggers - triggersRead) +
                       " and " + std::to_string(stepTriggers[i]) + ")";
            }
        }
        if (!reader.atEnd()) return "counting every step did not reach the end";
        triggers = triggersRead;
    }
    reader.removeTriggerCallback(id);
    if (!broken.empty()) return broken;
    if (access != nullptr) {
        // Without a callback a count need not find the triggers.
        reader.seek(start);
        for (std::size_t i = 0; i < stepEvents.size(); ++i) {
            const std::uint64_t counted = access->countNext(step);
            if (counted != stepEvents[i] || reader.currentTimestamp() != stepEnds[i]) {
                return "countNext(" + std::to_string(step) + ") without callbacks at step " + std::to_string(i) + " counted " +
                       std::to_string(counted) + " events, readNext read " + std::to_string(stepEvents[i]);
            }
        }
    }
    if (reader.currentTimestamp() != end) return "sequential reading ended off the end timestamp";
    std::sort(sequential.begin(), sequential.end());
    if (sequential != wholeSorted) {
        return "sequential reading found " + std::to_string(sequential.size()) + " events, readRange " +
               std::to_string(wholeSorted.size());
    }
    // The span is the earliest item to one past the latest: no wider.
    if (earliest != ~0ull && (earliest != start || latest + 1 != end)) {
        return "the span [" + std::to_string(start) + ", " + std::to_string(end) + ") is not that of its items, [" +
               std::to_string(earliest) + ", " + std::to_string(latest + 1) + ")";
    }
    // Reading again after the callback went gives no more triggers.
    const std::uint64_t triggersSeen = triggers;
    reader.seek(start);
    reader.readNext(span);
    if (triggers != triggersSeen) return "a removed trigger callback was called";
    return "";
}

// Writes the bytes to `scratchPath`, opens the file through
// createFileReader and exercises the reader, if one opened. "" when all held.
inline std::string exerciseFileBytes(const std::uint8_t* data, std::size_t size, const std::string& scratchPath) {
    std::string broken;
    const auto reader = openAsFile(data, size, scratchPath, broken);
    if (!reader) return broken;
    return exerciseFileReader(*reader, fnv1a(data, size));
}

}  // namespace quorvel::testing
