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
#include "formats/evt3_writer.h"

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

void appendLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void writeEvt3(const std::string& path, const std::vector<EventRecord>& events) {
    auto writer = Evt3Writer::create(path, kWidth, kHeight);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->appendEvents(events.data(), events.data() + events.size()));
    ASSERT_TRUE(writer->finish());
}

void writeEvt2(const std::string& path, const std::vector<EventRecord>& events) {
    auto bytes = textBytes("% evt 2.0\n% format EVT2;height=" + std::to_string(kHeight) +
                           ";width=" + std::to_string(kWidth) + "\n% end\n");
    std::uint64_t high = ~0ull;
    for (const auto& e : events) {
        if (e.timestampUs >> 6 != high) {
            high = e.timestampUs >> 6;
            appendLittleEndian(bytes, (0x8u << 28) | static_cast<std::uint32_t>(high & 0x0FFFFFFFu));
        }
        appendLittleEndian(bytes, (static_cast<std::uint32_t>(e.polarity ? 1 : 0) << 28) |
                                      (static_cast<std::uint32_t>(e.timestampUs & 63) << 22) |
                                      (static_cast<std::uint32_t>(e.x) << 11) | e.y);
    }
    writeBytes(path, bytes);
}

void writeDat(const std::string& path, const std::vector<EventRecord>& events) {
    auto bytes = textBytes("% Data file containing CD events\n% Width " + std::to_string(kWidth) + "\n% Height " +
                           std::to_string(kHeight) + "\n");
    bytes.push_back(0);
    bytes.push_back(8);
    for (const auto& e : events) {
        appendLittleEndian(bytes, static_cast<std::uint32_t>(e.timestampUs));
        appendLittleEndian(bytes, e.x | (static_cast<std::uint32_t>(e.y) << 14) |
                                      (static_cast<std::uint32_t>(e.polarity) << 28));
    }
    writeBytes(path, bytes);
}

void writeText(const std::string& path, const std::vector<EventRecord>& events) {
    std::string text = "# width=" + std::to_string(kWidth) + " height=" + std::to_string(kHeight) + "\nt,x,y,p\n";
    for (const auto& e : events) {
        text += std::to_string(e.timestampUs) + "," + std::to_string(e.x) + "," + std::to_string(e.y) + "," +
                std::to_string(e.polarity) + "\n";
    }
    writeBytes(path, textBytes(text));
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
                         ::testing::Values(ShrinkCase{"evt3", writeEvt3}, ShrinkCase{"evt2", writeEvt2},
                                           ShrinkCase{"dat", writeDat}, ShrinkCase{"text", writeText}),
                         [](const ::testing::TestParamInfo<ShrinkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
