// BodyDecompressor: turns the compressed body of an AEDAT 4 packet (or of
// its file data table) back into the FlatBuffer it holds: one LZ4 frame or
// one zstd frame per body, or the body as it is.
//
// Bodies are untrusted: what one may cost is bounded by what its codec can
// produce from its size (aedat4_format.h) and by kMaxBodyBytes, so that a
// decompression bomb is refused before it takes memory. The output buffer
// is kept and reused; it holds the largest body seen so far.
//
// Not copyable; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "formats/aedat4_format.h"

namespace quorvel::aedat4 {

class BodyDecompressor {
public:
    explicit BodyDecompressor(Compression compression);
    ~BodyDecompressor();
    BodyDecompressor(const BodyDecompressor&) = delete;
    BodyDecompressor& operator=(const BodyDecompressor&) = delete;

    // Decompresses body[0, size). Returns false when it is not one whole
    // frame of the codec, or would exceed the bounds; the output is then
    // undefined. On success data()/size() hold the result, 16-aligned (what
    // the FlatBuffers read in place needs).
    bool decompress(const std::uint8_t* body, std::size_t size);

    const std::uint8_t* data() const { return buffer_.get(); }
    std::size_t size() const { return size_; }

    // The most that a body of `compressedBytes` may become.
    std::size_t limitFor(std::size_t compressedBytes) const;

private:
    bool grow(std::size_t atLeast, std::size_t limit);
    bool decompressLz4(const std::uint8_t* body, std::size_t size, std::size_t limit);
    bool decompressZstd(const std::uint8_t* body, std::size_t size, std::size_t limit);

    struct Contexts;
    const Compression compression_;
    std::unique_ptr<Contexts> contexts_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace quorvel::aedat4
