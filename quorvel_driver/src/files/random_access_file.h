// RandomAccessFile: a regular file opened for reading at any offset.
//
// The readers read their files in blocks into buffers of their own instead
// of mapping them: a mapped file that another process truncates (a new
// recording over the file being played) faults on the next access, while a
// read just comes back short. The blocks are small against the events they
// decode into, so the copy costs little.
//
// Threads: readAt may be called from one thread at a time per object; two
// objects on the same file are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "files/os_file.h"

namespace quorvel {

class RandomAccessFile {
public:
    // Empty when `path` is not a regular file that can be opened for reading
    // (see regular_file.h: anything else is refused before it is opened).
    static std::unique_ptr<RandomAccessFile> open(const std::string& path);

    RandomAccessFile(std::unique_ptr<OsFile> file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // The size when the file was opened; the readers never look past it.
    std::uint64_t size() const { return size_; }

    // Reads up to `length` bytes at `offset` into `out`. Returns the number
    // read: fewer at the end of the file, 0 past it or on a read error.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
        return file_->readAt(offset, out, length, size_);
    }

private:
    const std::unique_ptr<OsFile> file_;
    const std::uint64_t size_;
};

}  // namespace quorvel
