// A file that shrinks or disappears under an open reader (a new recording
// written over the file being played, a file deleted): reads come back short
// or empty and never fault, and whatever they return still keeps the
// reader's promises. A reader that mapped its file would die with SIGBUS
// here.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

constexpr unsigned kWidth = 320;
constexpr unsigned kHeight = 240;
constexpr std::uint64_t kSpanUs = 4'000'000;

std::vector<EventRecord> steadyEvents(unsigned seed) {
    // An event every 10 us over four seconds: 400 000 events, many chunks
    // in every format and several blocks in the longer ones.
    std::vector<EventRecord> events;
    std::mt19937 rng(seed);
    for (std::uint64_t t = 1000; t < 1000 + kSpanUs; t += 10) {
        events.push_back(record(t, rng() % kWidth, rng() % kHeight, rng() & 1));
    }
    return events;
}

void writeInTimeOrder(Format format, const std::string& path, const std::vector<EventRecord>& events) {
    writeEventFile(format, path, events, {}, kWidth, kHeight);
}

// An export sorted by pixel: read through its sorted copy, which the change
// of the file leaves alone.
void writeTextByPixel(const std::string& path, const std::vector<EventRecord>& events) {
    auto byPixel = events;
    std::stable_sort(byPixel.begin(), byPixel.end(), [](const auto& a, const auto& b) { return std::tie(a.y, a.x) < std::tie(b.y, b.x); });
    writeEventFile(Format::Text, path, byPixel, {}, kWidth, kHeight);
}

struct ShrinkCase {
    const char* name;
    std::function<void(const std::string&, const std::vector<EventRecord>&)> write;
};

void PrintTo(const ShrinkCase& c, std::ostream* out) { *out << c.name; }

class FileShrinksUnderReader : public ::testing::TestWithParam<ShrinkCase> {};

TEST_P(FileShrinksUnderReader, ReadsComeBackShortAndKeepTheirPromises) {
    ScratchDir dir;
    const std::string path = dir.file("played");
    const auto events = steadyEvents(3);
    const auto otherEvents = steadyEvents(4);
    GetParam().write(path, events);
    const auto fullSize = std::filesystem::file_size(path);

    // [what happens to the file, the fraction of the size left (-1: the
    // file is deleted, 2: another recording is written over it)]
    const struct {
        const char* change;
        double keep;
    } changes[] = {{"cut to a third", 1.0 / 3}, {"cut inside the header", 0.00001}, {"emptied", 0.0},
                   {"deleted", -1.0}, {"written over", 2.0}};
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        GetParam().write(path, events);
        auto reader = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader);
        std::uint64_t start = 0, end = 0, count = 0;
        reader->getStartTimestamp(start);
        reader->getEndTimestamp(end);
        reader->getEventCount(count);
        ASSERT_EQ(count, events.size());
        // Read the start once, so that nothing is left to chance about what
        // was read before the change.
        ASSERT_TRUE(reader->readRange(start, 1000));

        if (change.keep < 0) {
            std::filesystem::remove(path);
        } else if (change.keep > 1) {
            GetParam().write(path, otherEvents);
        } else {
            std::filesystem::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(fullSize) * change.keep));
        }

        // Random access anywhere, and a sequential pass, as playback and the
        // timeline do: short or wrong results, but each inside its span and
        // the sensor; after a cut, never more events than were there.
        const std::uint64_t most = change.keep <= 1 ? count : ~0ull;
        for (std::uint64_t at = start; at < end; at += kSpanUs / 7) {
            const auto window = reader->readRange(at, 33333);
            if (window) {
                EXPECT_LE(window->size(), most);
                for (const auto& e : *window) {
                    ASSERT_TRUE(e.timestampUs >= at && e.timestampUs < at + 33333);
                    ASSERT_TRUE(e.x < kWidth && e.y < kHeight);
                }
            }
        }
        const auto all = reader->readRange(start, end - start);
        EXPECT_LE(all ? all->size() : 0u, most);
        reader->seek(start);
        int steps = 0;
        while (!reader->atEnd() && steps < 1000) {
            reader->readNext(33333 * 30);
            ++steps;
        }
        EXPECT_TRUE(reader->atEnd()) << "sequential reading ends";

        // The same file reopened now is read for what it holds.
        if (change.keep > 0.1) {
            auto reopened = EvFileReader::createFileReader(path);
            ASSERT_TRUE(reopened);
            EXPECT_EQ(exerciseFileReader(*reopened, 5), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FileShrinksUnderReader,
                         ::testing::Values(
                             ShrinkCase{"evt3", [](const std::string& p, const auto& e) { writeInTimeOrder(Format::Evt3, p, e); }},
                             ShrinkCase{"evt2", [](const std::string& p, const auto& e) { writeInTimeOrder(Format::Evt2, p, e); }},
                             ShrinkCase{"dat", [](const std::string& p, const auto& e) { writeInTimeOrder(Format::Dat, p, e); }},
                             ShrinkCase{"text", [](const std::string& p, const auto& e) { writeInTimeOrder(Format::Text, p, e); }},
                             ShrinkCase{"text_by_pixel", writeTextByPixel}),
                         [](const ::testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
