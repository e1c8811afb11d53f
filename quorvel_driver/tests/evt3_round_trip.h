// The round trip of a recording: events and triggers chosen by arbitrary
// bytes, written by Evt3Writer as the recorder writes them (in batches,
// with triggers and flushes between), then read back by createFileReader's
// reader and by the test codec's decoder (written from the format notes
// alone): both must find what the writer promises to write, in its order.
// Shared by the round-trip fuzz target and the test that replays the inputs
// kept for it.
//
// The choices reach what a writer gets wrong: long pauses (seconds to
// hours, which need keep-alive TIME_HIGH words), wraps of the 24-bit time
// base, steps of exactly one TIME_HIGH unit and of the largest step a
// reader can tell from a wrap, events on the sensor's last row and column
// and just past them, rows of events close enough to become vectors, and
// items that go back in time (written at the latest time instead).
//
// No gtest here: the fuzz targets are built without it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "evt3_codec.h"
#include "file_reader_exercise.h"
#include "file_reader_invariants.h"
#include "formats/evt3_writer.h"
#include "quorvel/file_reader.h"
#include "quorvel/records.h"

namespace quorvel::testing {

// The bytes of a fuzz input taken one choice at a time; zeros once they
// run out.
class InputChoices {
public:
    InputChoices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool exhausted() const { return at_ >= size_; }
    std::uint64_t take(unsigned bytes) {
        std::uint64_t value = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const std::uint64_t b = at_ < size_ ? data_[at_] : 0;
            ++at_;
            value |= b << (8 * i);
        }
        return value;
    }
    unsigned byte() { return static_cast<unsigned>(take(1)); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// What a recorder hands the writer, step by step.
struct RecordingStep {
    enum class Kind { Events, Trigger, Flush } kind = Kind::Events;
    std::vector<EventRecord> events;
    TriggerRecord trigger;
};

struct ChosenRecording {
    std::uint16_t width = 1;
    std::uint16_t height = 1;
    std::vector<RecordingStep> steps;
};

// No time past this: a pause costs the writer a keep-alive pair of words
// per 8.4 s, so that this bounds a file at some 33 kB of them.
constexpr std::uint64_t kLatestChosenTimeUs = std::uint64_t{1} << 36;

namespace round_trip_detail {

// Steps of time that sit on the edges of the EVT 3.0 time words: a time low
// overflow, one TIME_HIGH unit, the longest step the writer takes between
// keep-alive words and the first longer one, a wrap of the 24-bit base and
// around it, several wraps at once.
constexpr std::array<std::uint64_t, 14> kEdgeSteps = {
    4095,          4096,          4097,          2047ull << 12,        (2047ull << 12) + 1,  2048ull << 12,
    2049ull << 12, (1ull << 24) - 1, 1ull << 24,  (1ull << 24) + 1,     3ull << 24,           (1ull << 24) - 4096,
    1ull << 23,    (1ull << 23) + 4096,
};

constexpr std::array<std::uint16_t, 11> kSensorSides = {1, 2, 12, 13, 24, 64, 320, 640, 1280, 2047, 2048};

inline std::uint16_t sensorSide(InputChoices& in) {
    const unsigned b = in.byte();
    if (b < 2 * kSensorSides.size()) return kSensorSides[b % kSensorSides.size()];
    return static_cast<std::uint16_t>(1 + in.take(2) % 2048);
}

// A coordinate on a side of `side` pixels: often an edge, sometimes just
// outside the sensor (which the writer leaves out).
inline std::uint16_t coordinate(InputChoices& in, std::uint16_t side) {
    switch (const unsigned b = in.byte(); b % 8) {
    case 0: return 0;
    case 1: return static_cast<std::uint16_t>(side - 1);
    case 2: return b < 128 ? side : 2047;
    default: return static_cast<std::uint16_t>(in.take(2) % side);
    }
}

// The time of the next item: mostly small steps, sometimes an edge of the
// time words, a long pause, or a step back.
inline std::uint64_t nextTime(InputChoices& in, std::uint64_t t) {
    const unsigned kind = in.byte();
    std::uint64_t forward = 0;
    if (kind < 96) {
        forward = kind % 8;
    } else if (kind < 160) {
        forward = in.byte();
    } else if (kind < 200) {
        forward = in.take(2);
    } else if (kind < 224) {
        forward = kEdgeSteps[in.byte() % kEdgeSteps.size()];
    } else if (kind < 240) {
        forward = in.take(4);  // up to 71 minutes
    } else if (kind < 248) {
        forward = in.take(2) << 20;  // up to 19 hours, in steps of a second
    } else {
        return t - std::min<std::uint64_t>(t, 1 + in.take(2));
    }
    return std::min(kLatestChosenTimeUs, t + forward);
}

inline std::uint64_t firstTime(InputChoices& in) {
    const unsigned kind = in.byte();
    if (kind < 128) return in.take(2);
    if (kind < 192) return kEdgeSteps[in.byte() % kEdgeSteps.size()];
    return in.take(4) % (std::uint64_t{1} << 28);  // up to 16 wraps in
}

}  // namespace round_trip_detail

inline ChosenRecording recordingFromChoices(const std::uint8_t* data, std::size_t size) {
    using namespace round_trip_detail;
    InputChoices in(data, size);
    ChosenRecording r;
    r.width = sensorSide(in);
    r.height = sensorSide(in);
    std::uint64_t t = firstTime(in);
    std::vector<EventRecord> batch;
    auto endBatch = [&] {
        if (batch.empty()) return;
        r.steps.push_back({RecordingStep::Kind::Events, std::move(batch), {}});
        batch.clear();
    };
    auto event = [&](std::uint64_t time, std::uint16_t x, std::uint16_t y, unsigned polarity) {
        EventRecord e;
        e.timestampUs = time;
        e.x = x;
        e.y = y;
        e.polarity = static_cast<std::uint8_t>(polarity);
        batch.push_back(e);
    };
    while (!in.exhausted()) {
        const unsigned op = in.byte();
        if (op < 144) {
            t = nextTime(in, t);
            const std::uint16_t x = coordinate(in, r.width);
            const std::uint16_t y = coordinate(in, r.height);
            // Polarity as a camera's batch may hold it: any non-zero is ON.
            event(t, x, y, op % 3 == 0 ? op : op & 1u);
        } else if (op < 208) {
            // A row at one time, x rising by up to 13: runs that the writer
            // makes vectors of, across the 12 bits of a vector word and past.
            t = nextTime(in, t);
            const std::uint16_t y = coordinate(in, r.height);
            unsigned x = coordinate(in, r.width);
            const unsigned count = 1 + in.byte() % 40;
            const unsigned polarity = op & 1u;
            for (unsigned i = 0; i < count && x < 2048; ++i) {
                event(t, static_cast<std::uint16_t>(x), y, polarity);
                x += 1 + in.byte() % 13;
            }
        } else if (op < 232) {
            endBatch();
            t = nextTime(in, t);
            RecordingStep step;
            step.kind = RecordingStep::Kind::Trigger;
            step.trigger.timestampUs = t;
            step.trigger.id = static_cast<std::uint8_t>(in.byte());
            step.trigger.polarity = static_cast<std::uint16_t>(in.take(2) % 3);
            r.steps.push_back(step);
        } else if (op < 248) {
            endBatch();
        } else {
            endBatch();
            r.steps.push_back({RecordingStep::Kind::Flush, {}, {}});
        }
    }
    endBatch();
    return r;
}

// What the writer promises to put in the file: every event inside the
// sensor, polarity 0 or 1, trigger channels in four bits, and an item
// older than the one before it at that one's time.
inline test_codec::Decoded writtenItems(const ChosenRecording& r) {
    test_codec::Decoded out;
    out.width = r.width;
    out.height = r.height;
    std::uint64_t latest = 0;
    for (const RecordingStep& step : r.steps) {
        if (step.kind == RecordingStep::Kind::Events) {
            for (const EventRecord& e : step.events) {
                if (e.x >= r.width || e.y >= r.height) continue;
                latest = std::max(latest, e.timestampUs);
                out.events.push_back({latest, e.x, e.y, static_cast<std::uint8_t>(e.polarity != 0 ? 1 : 0)});
            }
        } else if (step.kind == RecordingStep::Kind::Trigger) {
            latest = std::max(latest, step.trigger.timestampUs);
            out.triggers.push_back({latest, static_cast<std::uint8_t>(step.trigger.id & 0xFu),
                                    static_cast<std::uint8_t>(step.trigger.polarity != 0 ? 1 : 0)});
        }
    }
    return out;
}

namespace round_trip_detail {

inline std::string describe(const test_codec::Event& e) {
    return std::to_string(e.t) + " (" + std::to_string(e.x) + ", " + std::to_string(e.y) + ") p" + std::to_string(e.p);
}
inline std::string describe(const test_codec::Trigger& g) {
    return std::to_string(g.t) + " channel " + std::to_string(g.channel) + " value " + std::to_string(g.value);
}

// The first difference of `found` from `expected`, in `who`'s words; "".
template <class Item>
std::string firstDifference(const std::vector<Item>& expected, const std::vector<Item>& found, const std::string& who,
                            const char* what) {
    const std::size_t common = std::min(expected.size(), found.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!(expected[i] == found[i])) {
            return who + ": " + what + " " + std::to_string(i) + " is " + describe(found[i]) + ", written " +
                   describe(expected[i]);
        }
    }
    if (expected.size() != found.size()) {
        return who + " finds " + std::to_string(found.size()) + " " + what + "s, " + std::to_string(expected.size()) +
               " written";
    }
    return "";
}

inline std::vector<test_codec::Event> asCodecEvents(const EvFileReader::EventList* events) {
    std::vector<test_codec::Event> out;
    if (events == nullptr) return out;
    out.reserve(events->size());
    for (const EventRecord& e : *events) out.push_back({e.timestampUs, e.x, e.y, e.polarity});
    return out;
}

inline bool readWholeFile(const std::string& path, test_codec::Bytes& out) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    std::uint8_t buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) != 0) out.insert(out.end(), buffer, buffer + got);
    const bool ok = std::ferror(in) == 0;
    std::fclose(in);
    return ok;
}

}  // namespace round_trip_detail

// Writes the recording the bytes choose to `scratchPath` and reads it back;
// the first thing that differs from what was written, or "". With
// `fullCheck`, the reader gets file_reader_exercise.h's whole cross-check
// too; without, only the reads above (a whole-span read and a sequential
// one against what was written already hold the reader to more than the
// cheap promises, which would add a third to the time per input).
inline std::string roundTripEvt3(const std::uint8_t* data, std::size_t size, const std::string& scratchPath,
                                 bool fullCheck) {
    using namespace round_trip_detail;
    const ChosenRecording recording = recordingFromChoices(data, size);
    const test_codec::Decoded expected = writtenItems(recording);
    {
        const auto writer = Evt3Writer::create(scratchPath, recording.width, recording.height);
        if (!writer) return "Evt3Writer::create refused " + scratchPath;
        for (const RecordingStep& step : recording.steps) {
            bool ok = true;
            switch (step.kind) {
            case RecordingStep::Kind::Events:
                ok = writer->appendEvents(step.events.data(), step.events.data() + step.events.size());
                break;
            case RecordingStep::Kind::Trigger: ok = writer->appendTrigger(step.trigger); break;
            case RecordingStep::Kind::Flush: ok = writer->flush(); break;
            }
            if (!ok) return "the writer failed on a file of its own";
        }
        if (!writer->finish()) return "Evt3Writer::finish failed";
        test_codec::Bytes written;
        if (!readWholeFile(scratchPath, written)) return "cannot read " + scratchPath + " back";
        if (writer->bytesWritten() != written.size()) {
            return "the writer counted " + std::to_string(writer->bytesWritten()) + " bytes, the file holds " +
                   std::to_string(written.size());
        }
        const test_codec::Decoded decoded = test_codec::evt3::decode(written);
        if (decoded.width != expected.width || decoded.height != expected.height) {
            return "the test codec reads a " + std::to_string(decoded.width) + " x " + std::to_string(decoded.height) +
                   " sensor, written " + std::to_string(expected.width) + " x " + std::to_string(expected.height);
        }
        std::string broken = firstDifference(expected.events, decoded.events, "the test codec", "event");
        if (broken.empty()) broken = firstDifference(expected.triggers, decoded.triggers, "the test codec", "trigger");
        if (!broken.empty()) return broken;
    }

    const auto reader = EvFileReader::createFileReader(scratchPath);
    if (!reader) return "createFileReader refused the writer's file";
    if (reader->getWidth() != recording.width || reader->getHeight() != recording.height) {
        return "the reader reads a " + std::to_string(reader->getWidth()) + " x " + std::to_string(reader->getHeight()) +
               " sensor, written " + std::to_string(recording.width) + " x " + std::to_string(recording.height);
    }
    std::uint64_t start = 0, end = 0, count = 0;
    if (!reader->getStartTimestamp(start) || !reader->getEndTimestamp(end) || !reader->getEventCount(count)) {
        return "a getter of the reader failed";
    }
    if (count != expected.events.size()) {
        return "the reader counts " + std::to_string(count) + " events, " + std::to_string(expected.events.size()) +
               " written";
    }
    // Times never go back in what was written: the first item is the
    // earliest, the last the latest.
    const bool anyEvent = !expected.events.empty(), anyTrigger = !expected.triggers.empty();
    if (anyEvent || anyTrigger) {
        const std::uint64_t first = std::min(anyEvent ? expected.events.front().t : ~0ull,
                                             anyTrigger ? expected.triggers.front().t : ~0ull);
        const std::uint64_t last = std::max(anyEvent ? expected.events.back().t : 0, anyTrigger ? expected.triggers.back().t : 0);
        if (start != first || end != last + 1) {
            return "the reader's span is [" + std::to_string(start) + ", " + std::to_string(end) + "), written [" +
                   std::to_string(first) + ", " + std::to_string(last + 1) + ")";
        }
    }
    std::string broken =
        firstDifference(expected.events, asCodecEvents(reader->readRange(start, end - start).get()), "readRange", "event");
    if (!broken.empty()) return broken;

    std::vector<test_codec::Trigger> triggers;
    const int id = reader->addTriggerCallback([&](const TriggerRecord& g) {
        triggers.push_back({g.timestampUs, g.id, static_cast<std::uint8_t>(std::min<unsigned>(g.polarity, 0xFF))});
    });
    reader->seek(start);
    broken = firstDifference(expected.events, asCodecEvents(reader->readNext(end - start).get()), "readNext", "event");
    reader->removeTriggerCallback(id);
    if (broken.empty()) broken = firstDifference(expected.triggers, triggers, "readNext", "trigger");
    if (!broken.empty()) return broken;

    const std::uint64_t seed = fnv1a(data, size);
    return fullCheck ? exerciseFileReader(*reader, seed) : "";
}

}  // namespace quorvel::testing
