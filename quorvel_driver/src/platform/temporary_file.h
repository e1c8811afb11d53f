// TemporaryFile: a scratch file of the reader's own, for what does not fit
// in memory (the time-sorted copy of a large file whose times are out of
// order). Nothing else opens it, and it goes away when it is closed: on
// POSIX it is unlinked as soon as it is made, on Windows it is made
// delete-on-close, so that not even a crash leaves it behind.
//
// Threads: one thread at a time per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os_file.h"

namespace quorvel {

class TemporaryFile {
public:
    // Creates an empty file in `directory` (the system's temporary folder
    // when empty). Empty on failure, with the reason in `error`.
    static std::unique_ptr<TemporaryFile> create(const std::string& directory, std::string& error);

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Appends `size` bytes. False when they could not all be written (the
    // disk is full, or a limit on file sizes was reached); the reason is
    // then in error().
    bool append(const void* data, std::size_t size);

    // Reads up to `length` bytes at `offset`; returns the number read.
    std::size_t readAt(std::uint64_t offset, void* out, std::size_t length) const {
        return file_->readAt(offset, out, length, size_);
    }

    std::uint64_t size() const { return size_; }
    const std::string& error() const { return error_; }

    TemporaryFile(std::unique_ptr<OsFile> file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

private:
    // `directory`, or the system's temporary folder when it is empty; empty
    // when there is none, with the reason in `error`.
    static std::string folderFor(const std::string& directory, std::string& error);

    const std::unique_ptr<OsFile> file_;
    std::string path_;  // for messages only: the name may already be gone
    std::uint64_t size_ = 0;
    std::string error_;
};

}  // namespace quorvel
