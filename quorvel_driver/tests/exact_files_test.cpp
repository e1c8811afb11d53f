// Valid files that the format notes allow and that a reader loses easily:
// long pauses (a quiet scene, a tight region of interest), one time low
// relied upon across TIME_HIGHs, lines or records out of time order. Each is
// written by the test codec and must read back exactly: its count and span,
// the events of every slice the playback timeline takes, and the events of
// every burst, in time order.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "event_file_test_support.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;
using test_codec::Event;

constexpr unsigned kWidth = 64;
constexpr unsigned kHeight = 48;
constexpr std::uint64_t kMinuteUs = 60'000'000;
constexpr std::uint64_t kHourUs = 60 * kMinuteUs;

// Bursts of `size` events within 1 ms, the first at `firstUs`, each after
// the pause before it.
std::vector<Event> bursts(std::uint64_t firstUs, const std::vector<std::uint64_t>& pausesUs, unsigned size) {
    std::vector<Event> events;
    std::uint64_t t = firstUs;
    for (std::size_t b = 0; b <= pausesUs.size(); ++b) {
        for (unsigned i = 0; i < size; ++i) {
            events.push_back({t + i * 97, static_cast<std::uint16_t>((b * 7 + i) % kWidth),
                              static_cast<std::uint16_t>((b * 3 + i * 5) % kHeight), static_cast<std::uint8_t>(i & 1)});
        }
        if (b < pausesUs.size()) t += pausesUs[b];
    }
    return events;
}

struct ExactCase {
    const char* name;
    std::vector<Event> events;  // in file order
    std::function<std::vector<std::uint8_t>(const std::vector<Event>&)> encode;
};

void PrintTo(const ExactCase& c, std::ostream* out) { *out << c.name; }

std::function<std::vector<std::uint8_t>(const std::vector<Event>&)> as(Format format) {
    return [format](const std::vector<Event>& events) {
        const auto [width, height] = sensorFor(format, kWidth, kHeight);
        return encodeEventFile(format, records(events), {}, width, height);
    };
}

const std::vector<std::uint64_t> kLongPauses = {70'000, 2'000'000, 40'000'000, 10 * kMinuteUs};

std::vector<Event> everyHundredMs() {
    std::vector<Event> events;
    for (unsigned i = 0; i < 100; ++i) events.push_back({5'000 + i * 100'000ull, static_cast<std::uint16_t>(i % kWidth), 7, 1});
    return events;
}

std::vector<Event> atOneTimeLow() {
    std::vector<Event> events;
    for (unsigned k = 0; k < 64; ++k) events.push_back({k * 4096ull + 1000, static_cast<std::uint16_t>(k), 2, static_cast<std::uint8_t>(k & 1)});
    return events;
}

std::vector<std::uint8_t> relyingOnTheKeptTimeLow(const std::vector<Event>& events) {
    test_codec::evt3::Options options;
    options.timeLowAfterTimeHigh = false;
    options.keepAliveUnits = 1;
    return test_codec::evt3::encode(kWidth, kHeight, events, {}, options);
}

// Random times over a minute, in the order of an export sorted by pixel,
// or in no order at all.
std::vector<Event> scattered(bool byPixel) {
    std::mt19937_64 rng(byPixel ? 5 : 6);
    std::vector<Event> events;
    for (unsigned i = 0; i < 3000; ++i) {
        events.push_back({1'000'000 + rng() % kMinuteUs, static_cast<std::uint16_t>(rng() % kWidth),
                          static_cast<std::uint16_t>(rng() % kHeight), static_cast<std::uint8_t>(rng() & 1)});
    }
    // Some at the same time, whose file order must stay.
    for (unsigned i = 0; i < 300; ++i) events[i * 10 + 1].t = events[i * 10].t;
    if (byPixel) std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    return events;
}

class ExactFile : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactFile, ReadsBackEveryEventAtItsTimeInTimeOrder) {
    const ExactCase& c = GetParam();
    std::vector<Event> expected = c.events;
    std::stable_sort(expected.begin(), expected.end(), [](const Event& a, const Event& b) { return a.t < b.t; });
    std::vector<std::uint64_t> times;
    for (const Event& e : expected) times.push_back(e.t);
    auto between = [&](std::uint64_t from, std::uint64_t to) {
        const auto first = std::lower_bound(times.begin(), times.end(), from) - times.begin();
        const auto last = std::lower_bound(times.begin(), times.end(), to) - times.begin();
        return asTuples(std::vector<Event>(expected.begin() + first, expected.begin() + last));
    };

    ScratchDir dir;
    const std::string path = dir.file("file");
    writeBytes(path, c.encode(c.events));
    auto reader = EvFileReader::createFileReader(path);
    ASSERT_TRUE(reader);
    std::uint64_t count = 0, start = 0, end = 0;
    reader->getEventCount(count);
    reader->getStartTimestamp(start);
    reader->getEndTimestamp(end);
    EXPECT_EQ(count, expected.size());
    EXPECT_EQ(start, expected.front().t);
    EXPECT_EQ(end, expected.back().t + 1);
    EXPECT_EQ(asTuples(*reader->readRange(start, end - start)), asTuples(expected));

    // Every slice of the timeline holds its own events.
    constexpr std::uint64_t kSlices = std::uint64_t{1} << 18;
    const std::uint64_t slice = std::max<std::uint64_t>(33'333, (end - start + kSlices - 1) / kSlices);
    reader->seek(start);
    std::size_t slices = 0;
    while (!reader->atEnd()) {
        const std::uint64_t from = reader->currentTimestamp();
        const auto got = reader->readNext(slice);
        const std::uint64_t to = reader->currentTimestamp();
        ASSERT_EQ(asTuples(*got), between(from, to)) << "slice " << slices << " from " << from;
        ASSERT_LT(++slices, kSlices + 2);
    }
    // And each burst, wherever it starts, holds its events (a frame of it
    // shows them).
    for (const Event& e : expected) {
        ASSERT_EQ(asTuples(*reader->readRange(e.t, 33'333)), between(e.t, e.t + 33'333)) << "at " << e.t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactFile,
    ::testing::Values(
        ExactCase{"Evt3BurstsAfterLongPauses", bursts(1'000, kLongPauses, 11), as(Format::Evt3)},
        ExactCase{"Evt2BurstsAfterLongPauses", bursts(1'000, kLongPauses, 11), as(Format::Evt2)},
        ExactCase{"DatBurstsAfterLongPauses", bursts(1'000, kLongPauses, 11), as(Format::Dat)},
        ExactCase{"TextBurstsAfterLongPauses", bursts(1'000, kLongPauses, 11), as(Format::Text)},
        ExactCase{"Evt3AnEventEvery100Ms", everyHundredMs(), as(Format::Evt3)},
        ExactCase{"Evt3SixHoursWithKeepAliveWords", bursts(123, std::vector<std::uint64_t>(6, kHourUs), 5), as(Format::Evt3)},
        ExactCase{"Evt2SixHoursAcrossItsWrap", bursts(123, std::vector<std::uint64_t>(6, kHourUs), 5), as(Format::Evt2)},
        ExactCase{"DatTwoHoursAcrossItsWrap", bursts(123, std::vector<std::uint64_t>(4, 30 * kMinuteUs), 5), as(Format::Dat)},
        ExactCase{"Aedat2BurstsAfterLongPauses", bursts(1'000, kLongPauses, 11), as(Format::Aedat2)},
        ExactCase{"Aedat2TwoHoursAcrossItsWrap", bursts(123, std::vector<std::uint64_t>(4, 30 * kMinuteUs), 5), as(Format::Aedat2)},
        ExactCase{"Aedat2InNoOrder", scattered(false), as(Format::Aedat2)},
        ExactCase{"Aedat31BurstsAfterLongPauses", bursts(1'000, kLongPauses, 11), as(Format::Aedat31)},
        ExactCase{"Aedat31TwoHoursAcrossItsOverflows", bursts(123, std::vector<std::uint64_t>(4, 30 * kMinuteUs), 5), as(Format::Aedat31)},
        ExactCase{"Aedat31InNoOrder", scattered(false), as(Format::Aedat31)},
        ExactCase{"EventStreamBurstsAfterLongPauses", bursts(1'000, kLongPauses, 11), as(Format::EventStream)},
        ExactCase{"EventStreamAnEventEvery100Ms", everyHundredMs(), as(Format::EventStream)},
        ExactCase{"Evt3OneTimeLowAcrossTimeHighs", atOneTimeLow(), relyingOnTheKeptTimeLow},
        ExactCase{"TextSortedByPixel", scattered(true), as(Format::Text)},
        ExactCase{"DatSortedByPixel", scattered(true), as(Format::Dat)},
        ExactCase{"DatInNoOrder", scattered(false), as(Format::Dat)},
        ExactCase{"TextInNoOrder", scattered(false), as(Format::Text)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
