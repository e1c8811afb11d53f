// Reading a test's file through createFileReader the way the format tests
// all do: the whole file back once every promise of the reader held
// (file_reader_exercise.h), and a refused file's reason.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "event_file_test_support.h"
#include "file_reader_exercise.h"
#include "quorvel/file_report.h"

namespace quorvel::testing {

// Everything the file holds (readEverything), after the reader's promises
// were checked with spans chosen by `seed`; nothing when no reader takes it.
inline FileContents readCheckedFile(const std::string& path, std::uint64_t seed = 7) {
    auto reader = EvFileReader::createFileReader(path);
    EXPECT_TRUE(reader) << path;
    if (!reader) return {};
    EXPECT_EQ(exerciseFileReader(*reader, seed), "");
    return readEverything(*reader);
}

// No reader takes a file of `bytes` (written to `dir` as `name`), and
// openFileReader's refusal holds `reason`.
inline void expectRefusedSaying(const ScratchDir& dir, const std::string& name, const std::vector<std::uint8_t>& bytes,
                                const std::string& reason) {
    const std::string path = dir.file(name);
    writeBytes(path, bytes);
    EXPECT_FALSE(EvFileReader::createFileReader(path));
    const FileOpening opening = openFileReader(path);
    EXPECT_FALSE(opening.reader);
    EXPECT_NE(opening.refusal.find(reason), std::string::npos) << opening.refusal;
}

}  // namespace quorvel::testing
