// FileOutput: a ByteOutput (formats/byte_output.h) over a new regular file,
// created never through a link (regular_file.h), so that a format's writer
// can write an event file without knowing about files.
//
// Threads: one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "formats/byte_output.h"

namespace quorvel {

// Creates (or empties) the regular file at `path`. Empty, with the reason in
// `refusal` in words that make a sentence ("the path is a symbolic link,
// ..."), when createRegularFile refuses the path.
std::unique_ptr<ByteOutput> createFileOutput(const std::string& path, std::string& refusal);

}  // namespace quorvel
