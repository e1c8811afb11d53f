// FileWindow: the bytes of a file at any offset, through a buffer that holds
// the latest stretch read, so that consecutive small items (the packets of
// a packet-based format) cost one read per block. The buffer grows for an
// item larger than a block and gives that memory back on release().
//
// Threads: one thread at a time per window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/random_access_file.h"

namespace quorvel {

class FileWindow {
public:
    // `file` must outlive the window.
    FileWindow(const RandomAccessFile& file, std::size_t blockBytes) : file_(file), blockBytes_(blockBytes) {}
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    // The `length` bytes at `offset`, valid until the next call; null when
    // the file has fewer.
    const std::uint8_t* bytes(std::uint64_t offset, std::size_t length) {
        if (offset >= start_ && offset - start_ + length <= size_) return buffer_.data() + (offset - start_);
        if (offset > file_.size() || length > file_.size() - offset) return nullptr;
        // No read is longer than the file, so a small file gets a small buffer.
        const std::size_t want = static_cast<std::size_t>(
            std::max<std::uint64_t>(length, std::min<std::uint64_t>(blockBytes_, file_.size() - offset)));
        if (buffer_.size() < want) {
            buffer_.clear();
            buffer_.shrink_to_fit();
            buffer_.resize(want);
        }
        const std::size_t got = file_.readAt(offset, buffer_.data(), want);
        start_ = offset;
        size_ = got;
        if (got < length) return nullptr;
        if (buffer_.size() > blockBytes_ && length > blockBytes_) oversized_ = true;
        return buffer_.data();
    }

    // Gives back the memory of an item larger than a block.
    void release() {
        if (!oversized_) return;
        buffer_ = std::vector<std::uint8_t>();
        start_ = size_ = 0;
        oversized_ = false;
    }

    std::size_t memoryBytes() const { return buffer_.capacity(); }

private:
    const RandomAccessFile& file_;
    const std::size_t blockBytes_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t size_ = 0;
    bool oversized_ = false;
};

}  // namespace quorvel
