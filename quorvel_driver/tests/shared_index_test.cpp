// A second reader of a file that a reader has open shares its index: it
// opens without a pass over the file and reads the same. A file indexed
// again once no reader holds it, or rewritten in place, gets an index of
// its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "event_file_test_support.h"
#include "files/aedat4_file_reader.h"
#include "files/indexed_file_reader.h"
#include "formats/aedat2_decoder.h"
#include "formats/aedat31_decoder.h"
#include "formats/dat_decoder.h"
#include "formats/event_stream_decoder.h"
#include "formats/evt21_decoder.h"
#include "formats/evt2_decoder.h"
#include "formats/evt3_decoder.h"
#include "formats/text_decoder.h"

namespace quorvel {
namespace {

using namespace quorvel::testing;

// A size that every format can state.
constexpr unsigned kWidth = 346;
constexpr unsigned kHeight = 260;

// The index a built-in reader holds, and the bytes it decoded.
struct Held {
    const void* index = nullptr;
    std::uint64_t bytesDecoded = 0;
};

template <class Decoder>
bool heldBy(const EvFileReader& reader, Held& held) {
    const auto* indexed = dynamic_cast<const IndexedFileReader<Decoder>*>(&reader);
    if (indexed == nullptr) return false;
    held = {&indexed->fileIndex(), indexed->bytesDecoded()};
    return true;
}

bool heldByAedat4(const EvFileReader& reader, Held& held) {
    const auto* aedat4 = dynamic_cast<const Aedat4FileReader*>(&reader);
    if (aedat4 == nullptr) return false;
    held = {&aedat4->fileIndex(), aedat4->bytesDecoded()};
    return true;
}

Held heldBy(const EvFileReader& reader) {
    Held held;
    const bool known = heldBy<Evt3Decoder>(reader, held) || heldBy<Evt2Decoder>(reader, held) ||
                       heldBy<Evt21Decoder>(reader, held) || heldBy<DatDecoder>(reader, held) ||
                       heldBy<TextDecoder>(reader, held) || heldBy<Aedat2Decoder>(reader, held) ||
                       heldBy<Aedat31Decoder>(reader, held) || heldBy<EventStreamDecoder>(reader, held) ||
                       heldByAedat4(reader, held);
    EXPECT_TRUE(known) << "not one of the built-in readers";
    return held;
}

std::vector<EventRecord> recordingFrom(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    return randomRecording(rng, 20'000, kWidth, kHeight, 1'000'000, 5000);
}

class SharedIndex : public ::testing::TestWithParam<Format> {
protected:
    void write(const std::vector<EventRecord>& events) {
        std::vector<TriggerRecord> triggers;
        if (hasTriggers(GetParam())) triggers = {triggerRecord(events[10].timestampUs, 1, 1), triggerRecord(events[900].timestampUs, 2, 0)};
        writeEventFile(GetParam(), path_, events, triggers, kWidth, kHeight);
    }

    ScratchDir dir_;
    const std::string path_ = dir_.file("recording");
};

TEST_P(SharedIndex, ASecondReaderOfAnOpenFileSharesTheIndex) {
    write(recordingFrom(1));
    auto first = EvFileReader::createFileReader(path_);
    ASSERT_TRUE(first);
    auto second = EvFileReader::createFileReader(path_);
    ASSERT_TRUE(second);
    const Held a = heldBy(*first), b = heldBy(*second);
    EXPECT_EQ(b.index, a.index);
    EXPECT_GT(a.bytesDecoded, 0u);
    EXPECT_EQ(b.bytesDecoded, 0u) << "the second reader made a pass of its own";
    const FileContents expected = readEverything(*first);
    const FileContents got = readEverything(*second);
    EXPECT_EQ(got.events, expected.events);
    EXPECT_EQ(got.triggers, expected.triggers);

    // Once no reader holds it, the next reader indexes the file again.
    first.reset();
    second.reset();
    auto third = EvFileReader::createFileReader(path_);
    ASSERT_TRUE(third);
    EXPECT_GT(heldBy(*third).bytesDecoded, 0u);
}

TEST_P(SharedIndex, AFileRewrittenInPlaceIsIndexedAfresh) {
    // The same number of events, so that DAT and most of text keep the
    // size; the time of the last write is put back as it was.
    write(recordingFrom(1));
    auto before = EvFileReader::createFileReader(path_);
    ASSERT_TRUE(before);
    const auto written = std::filesystem::last_write_time(path_);
    auto events = recordingFrom(2);
    write(events);
    std::filesystem::last_write_time(path_, written);

    auto after = EvFileReader::createFileReader(path_);
    ASSERT_TRUE(after);
    EXPECT_NE(heldBy(*after).index, heldBy(*before).index);
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.timestampUs < b.timestampUs; });
    EXPECT_EQ(readEverything(*after).events, asTuples(events));
}

INSTANTIATE_TEST_SUITE_P(Formats, SharedIndex,
                         ::testing::Values(Format::Evt3, Format::Evt2, Format::Evt21, Format::Dat, Format::Text, Format::Aedat4,
                                           Format::Aedat2, Format::Aedat31, Format::EventStream),
                         [](const auto& info) { return std::string(formatName(info.param)); });

}  // namespace
}  // namespace quorvel
