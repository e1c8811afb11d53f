// ByteOutput: where a format's writer puts its bytes, in order (a file, in
// the library; memory, in tests). The writers of formats/ know nothing of
// files: what creates the file (files/file_output.h) hands them one of these.
//
// Threads: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

class ByteOutput {
public:
    virtual ~ByteOutput() = default;

    // Appends `size` bytes. False once a write has failed; problem() then
    // says why and nothing more is written.
    virtual bool append(const std::uint8_t* data, std::size_t size) = 0;
    // Writes `size` bytes over bytes appended before, from `offset` (a
    // header whose figures are known only at the end of the file).
    virtual bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) = 0;
    // Hands everything to the system and closes. False when that, or any
    // write before, failed.
    virtual bool close() = 0;
    virtual const std::string& problem() const = 0;
};

}  // namespace quorvel
