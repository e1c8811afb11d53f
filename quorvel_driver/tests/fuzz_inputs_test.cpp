// Replays the inputs kept for the fuzz targets: the seed corpus (valid files
// of every format) and every input that once broke a reader
// (fuzz/regressions/<format>/, kept once fixed), through the full checks of
// the file-reader targets, and those of the round-trip target
// (fuzz/*/evt3_round_trip/) through its round trip; on every decoding path
// the CPU has, each reading what the plain path reads, in the normal and
// the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "evt3_round_trip.h"
#include "file_reader_exercise.h"
#include "simd/simd_path.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The round-trip target's inputs choose a recording; they are no event files.
constexpr const char* kRoundTripFolder = "evt3_round_trip";

bool isRoundTripInput(const std::string& name) {
    return fs::path(name).parent_path().filename() == kRoundTripFolder;
}

std::vector<std::string> keptInputs() {
    std::vector<std::string> files;
    for (const char* kind : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(QUORVEL_FUZZ_INPUTS_DIR) / kind;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), QUORVEL_FUZZ_INPUTS_DIR).string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class KeptFuzzInput : public ::testing::TestWithParam<std::string> {};

TEST_P(KeptFuzzInput, KeepsEveryReaderPromise) {
    const auto bytes = testing::readBytes((fs::path(QUORVEL_FUZZ_INPUTS_DIR) / GetParam()).string());
    testing::ScratchDir dir;
    testing::ReaderAnswers plain;
    for (const simd::Path path : simd::supportedPaths()) {
        const simd::PathOverride use(path);
        if (isRoundTripInput(GetParam())) {
            EXPECT_EQ(testing::roundTripEvt3(bytes.data(), bytes.size(), dir.file("recording.raw"), true), "")
                << simd::name(path);
            continue;
        }
        EXPECT_EQ(testing::exerciseFileBytes(bytes.data(), bytes.size(), dir.file("input")), "") << simd::name(path);
        const auto reader = EvFileReader::createFileReader(dir.file("input"));
        const testing::ReaderAnswers answers = reader ? testing::answersOf(*reader) : testing::ReaderAnswers{};
        if (path == simd::Path::Plain) {
            plain = answers;
        } else {
            EXPECT_EQ(testing::differenceFrom(plain, answers, "the plain path"), "") << simd::name(path);
        }
    }
}

TEST(KeptFuzzInputs, TheSeedCorpusOpensInEveryFormat) {
    // A seed that no reader opens would start its fuzz target at the header.
    for (const auto& name : keptInputs()) {
        if (name.rfind("corpus", 0) != 0 || isRoundTripInput(name)) continue;
        const auto bytes = testing::readBytes((fs::path(QUORVEL_FUZZ_INPUTS_DIR) / name).string());
        testing::ScratchDir dir;
        testing::writeBytes(dir.file("seed"), bytes);
        const auto reader = EvFileReader::createFileReader(dir.file("seed"));
        ASSERT_TRUE(reader) << name;
        std::uint64_t count = 0;
        EXPECT_TRUE(reader->getEventCount(count));
        EXPECT_GT(count, 0u) << name;
    }
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Files, KeptFuzzInput, ::testing::ValuesIn(keptInputs()), testName);

}  // namespace
}  // namespace quorvel
