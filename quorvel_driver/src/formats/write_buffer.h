// WriteBuffer: the bytes a format's writer gathers before it hands them to
// its ByteOutput (byte_output.h) in large writes: a bounded amount, so that
// writing costs the same memory for any length of recording.
//
// Threads: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/byte_output.h"

namespace quorvel {

class WriteBuffer {
public:
    // Handed on whenever this much is gathered.
    static constexpr std::size_t kFlushBytes = 1u << 20;
    // The most that one put may add past kFlushBytes (a line of text, a
    // header, a batch of words): room for it is always there.
    static constexpr std::size_t kMostPerPut = 64 * 1024;

    explicit WriteBuffer(std::unique_ptr<ByteOutput> output)
        : output_(std::move(output)), bytes_(kFlushBytes + kMostPerPut) {}
    WriteBuffer(const WriteBuffer&) = delete;
    WriteBuffer& operator=(const WriteBuffer&) = delete;

    // Where the next bytes go: room for kMostPerPut of them. Callers write
    // there, then commit() what they wrote.
    std::uint8_t* room() { return bytes_.data() + used_; }
    // Bytes that may be written at room() now without a commit between.
    static constexpr std::size_t roomBytes() { return kMostPerPut; }
    // Takes `n` bytes written at room(); hands everything on once
    // kFlushBytes are gathered. False once writing has failed.
    bool commit(std::size_t n) {
        used_ += n;
        return used_ < kFlushBytes || flush();
    }
    bool put(const void* data, std::size_t n) {
        std::memcpy(room(), data, n);
        return commit(n);
    }
    bool put(const std::string& text) { return append(text.data(), text.size()); }
    // Any number of bytes: a large block goes to the output at once,
    // after what was gathered before it.
    bool append(const void* data, std::size_t n) {
        if (n <= kMostPerPut) return put(data, n);
        if (!flush()) return false;
        const bool written = output_->append(static_cast<const std::uint8_t*>(data), n);
        appended_ += n;
        failed_ = !written;
        return written;
    }

    // Hands everything gathered to the output.
    bool flush() {
        if (failed_) return false;
        const bool written = output_->append(bytes_.data(), used_);
        appended_ += used_;
        used_ = 0;
        failed_ = !written;
        return written;
    }

    // Bytes put so far, gathered ones included: the file offset of the
    // next byte.
    std::uint64_t offset() const { return appended_ + used_; }
    bool failed() const { return failed_; }
    ByteOutput& output() { return *output_; }
    const ByteOutput& output() const { return *output_; }

private:
    std::unique_ptr<ByteOutput> output_;
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;
    std::uint64_t appended_ = 0;
    bool failed_ = false;
};

}  // namespace quorvel
