// Random bytes behind a valid header: time words that mean nothing must not
// make a reader believe that a small file spans hours or years, since the
// playback timeline holds one entry per 33 ms of span. Each reader must
// refuse the file or open it with a plausible span, and keep its promises.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

constexpr std::size_t kFileBytes = 100 * 1000;
// An hour: a timeline of about 108 000 entries, a few MiB. Random data stays
// far below (about a second for EVT 3.0); this is the line it must not cross.
constexpr std::uint64_t kMaxBelievedSpanUs = 3600ull * 1000 * 1000;

struct RandomFileCase {
    const char* name;
    std::string header;
    bool textLines;  // random lines of four numbers instead of random bytes
};

void PrintTo(const RandomFileCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::uint8_t> randomFile(const RandomFileCase& c, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> bytes(c.header.begin(), c.header.end());
    if (c.textLines) {
        while (bytes.size() < kFileBytes) {
            const std::string line = std::to_string(rng() % (std::uint64_t{1} << 44)) + "," + std::to_string(rng() % 640) +
                                     "," + std::to_string(rng() % 480) + "," + std::to_string(rng() % 2) + "\n";
            bytes.insert(bytes.end(), line.begin(), line.end());
        }
        bytes.resize(kFileBytes);
    } else {
        while (bytes.size() < kFileBytes) bytes.push_back(static_cast<std::uint8_t>(rng()));
    }
    return bytes;
}

class RandomFileBehindHeader : public ::testing::TestWithParam<RandomFileCase> {};

TEST_P(RandomFileBehindHeader, IsRefusedOrSpansAPlausibleTime) {
    ScratchDir dir;
    std::uint64_t widest = 0;
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
        const auto bytes = randomFile(GetParam(), seed);
        const std::string path = dir.file("random-" + std::to_string(seed));
        writeBytes(path, bytes);
        const auto reader = EvFileReader::createFileReader(path);
        if (!reader) continue;
        std::uint64_t start = 0, end = 0;
        ASSERT_TRUE(reader->getStartTimestamp(start));
        ASSERT_TRUE(reader->getEndTimestamp(end));
        ASSERT_LE(start, end) << "seed " << seed;
        EXPECT_LE(end - start, kMaxBelievedSpanUs) << "seed " << seed;
        widest = std::max(widest, end - start);
        EXPECT_EQ(exerciseFileReader(*reader, seed), "") << "seed " << seed;
    }
    RecordProperty("widestSpanUs", std::to_string(widest));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RandomFileBehindHeader,
    ::testing::Values(
        RandomFileCase{"evt3", "% evt 3.0\n% format EVT3;height=480;width=640\n% end\n", false},
        RandomFileCase{"evt2", "% evt 2.0\n% format EVT2;height=480;width=640\n% end\n", false},
        RandomFileCase{"dat", std::string("% Data file containing CD events\n% Width 640\n% Height 480\n") + '\0' + '\x08',
                       false},
        RandomFileCase{"dat_unsized", std::string("% Data file containing CD events\n") + '\0' + '\x08', false},
        RandomFileCase{"text_bytes", "# width=640 height=480\nt,x,y,p\n", false},
        RandomFileCase{"text_lines", "# width=640 height=480\nt,x,y,p\n", true}),
    [](const ::testing::TestParamInfo<RandomFileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
