// BlockBuffer: a file's data read a block at a time into a buffer of its
// own, and decoded from there. Every reader has one, and so has each thread
// of the opening pass (index_pass.h); the file itself may be shared.
//
// Threads: one thread at a time per object.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/random_access_file.h"
#include "formats/event_sink.h"

namespace quorvel {

// Bytes read from the file at a time: a bound on the memory a reader needs
// beyond its index and its results. Small in the fuzz build, like the
// chunks; never so small that a text line the decoder still reads does not
// fit (indexed_file_reader.h checks).
#ifndef QUORVEL_BLOCK_BYTES
#define QUORVEL_BLOCK_BYTES (256 * 1024)
#endif
constexpr std::size_t kBlockBytes = QUORVEL_BLOCK_BYTES;

class BlockBuffer {
public:
    // `file` must outlive the buffer. No span is longer than the data from
    // `dataOffset` on, so a small file gets a small buffer.
    BlockBuffer(const RandomAccessFile& file, std::uint64_t dataOffset)
        : file_(file),
          buffer_(static_cast<std::size_t>(
              std::min<std::uint64_t>(kBlockBytes, file.size() - std::min(dataOffset, file.size())))) {}
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;

    // Decodes file bytes [offset, endOffset) from `state` into `sink` block
    // by block. Returns the offset where decoding ended: endOffset, the end
    // of the usable data, or where the decoder stopped. The last block read
    // stays in the buffer, so that a decode going on from where the previous
    // one stopped (a file read span after span, chunk after chunk) reads
    // nothing again; `readUntil`, when past endOffset, lets a block hold
    // bytes up to there for the decodes to come.
    //
    // Inlined into its caller whatever the compiler thinks of its size: made
    // a function of its own, the decoder's loop inside it keeps the sink's
    // cursor on the stack instead of in registers, which made counting
    // EVT 2.0 events eight times slower.
    template <class Decoder, EventSink Sink>
    [[gnu::always_inline]] std::uint64_t decode(const Decoder& decoder, std::uint64_t offset, std::uint64_t endOffset,
                                                typename Decoder::State& state, Sink& sink,
                                                std::uint64_t readUntil = 0) {
        const std::uint64_t readLimit = std::max(readUntil, endOffset);
        bool fresh = false;  // the buffer was just read at `offset`
        while (offset < endOffset && !sink.stopped) {
            if (offset < bufferStart_ || offset >= bufferEnd_) {
                if (!fill(offset, readLimit)) break;
                fresh = true;
            }
            const std::size_t at = static_cast<std::size_t>(offset - bufferStart_);
            const std::size_t size = static_cast<std::size_t>(std::min(bufferEnd_, endOffset) - offset);
            const bool endOfData = offset + size >= file_.size();
            if constexpr (DamageSink<Sink>) sink.dataAt(buffer_.data() + at, offset);
            const std::size_t used = decoder.decode(buffer_.data() + at, size, state, sink, endOfData);
            bytesDecoded_ += used;
            offset += used;
            if (used == 0) {
                // A line longer than what the buffer held from here: read it
                // from its start, once.
                if (fresh || sink.stopped) break;
                if (!fill(offset, readLimit)) break;
                fresh = true;
                continue;
            }
            fresh = false;
        }
        return offset;
    }

    // The bytes decoded through this buffer so far.
    std::uint64_t bytesDecoded() const { return bytesDecoded_; }

private:
    // Reads the block at `offset` (at most up to `endOffset`) into the buffer.
    bool fill(std::uint64_t offset, std::uint64_t endOffset) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, endOffset - offset));
        const std::size_t got = file_.readAt(offset, buffer_.data(), std::min(want, buffer_.size()));
        bufferStart_ = offset;
        bufferEnd_ = offset + got;
        return got != 0;
    }

    const RandomAccessFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_ = 0;  // the file bytes the buffer holds
    std::uint64_t bufferEnd_ = 0;
    std::uint64_t bytesDecoded_ = 0;
};

}  // namespace quorvel
