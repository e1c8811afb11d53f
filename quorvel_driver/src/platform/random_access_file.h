// RandomAccessFile: a regular file opened for reading at any offset.
//
// The readers read their files in blocks into buffers of their own instead
// of mapping them: a mapped file that another process truncates (a new
// recording over the file being played) faults on the next access, while a
// read just comes back short. The blocks are small against the events they
// decode into, so the copy costs little.
//
// Threads: readAt may be called from several threads at once (each read
// names its offset); two objects on the same file are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os_file.h"

namespace quorvel {

// Which file an open file is, and which version of it: the same file on
// disk, not rewritten in between, gives the same identity (up to the
// resolution of the system's file times).
struct FileIdentity {
    std::uint64_t device = 0;  // the volume
    std::uint64_t file = 0;    // the file on it
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // the times of the last write and of the last change, in the system's units
    std::uint64_t changed = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class RandomAccessFile {
public:
    // Empty when `path` is not a regular file that can be opened for reading
    // (see regular_file.h: anything else is refused before it is opened).
    static std::unique_ptr<RandomAccessFile> open(const std::string& path);

    RandomAccessFile(std::unique_ptr<OsFile> file, const FileIdentity& identity)
        : file_(std::move(file)), identity_(identity) {}
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;

    // The size when the file was opened; the readers never look past it.
    std::uint64_t size() const { return identity_.size; }
    // As it was when the file was opened.
    const FileIdentity& identity() const { return identity_; }

    // Reads up to `length` bytes at `offset` into `out`. Returns the number
    // read: fewer at the end of the file, 0 past it or on a read error.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
        return file_->readAt(offset, out, length, identity_.size);
    }

private:
    const std::unique_ptr<OsFile> file_;
    const FileIdentity identity_;
};

}  // namespace quorvel
