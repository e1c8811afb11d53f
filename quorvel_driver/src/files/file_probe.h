// FileProbe: a file opened for a format to look at, with its first bytes.
// Each reader factory probes the file itself, so that factories stay
// independent of each other and of the order they are asked in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/random_access_file.h"

namespace quorvel {

struct FileProbe {
    std::unique_ptr<RandomAccessFile> file;
    std::vector<std::uint8_t> head;  // the first bytes, at most `headBytes`
    bool wholeFile = false;          // head is the whole file
};

// Empty when the path is not a readable regular file, or the file is empty.
std::optional<FileProbe> probeFile(const std::string& path, std::size_t headBytes);

// Reads the head on to `headBytes` (at most the file), for a format that
// looks at a long header only once its first bytes are its own. False when
// the read falls short.
bool readMoreOfHead(FileProbe& probe, std::size_t headBytes);

}  // namespace quorvel
