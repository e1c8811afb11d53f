// BodyDecompressor: turns the compressed body of an AEDAT 4 packet (or of
// its file data table) back into the FlatBuffer it holds: one LZ4 frame or
// one zstd frame per body, or the body as it is.
//
// Bodies are untrusted: what one may cost is bounded by what its codec can
// produce from its size (aedat4_format.h) and by kMaxBodyBytes, so that a
// decompression bomb is refused before it takes memory. The output buffer
// is kept and reused; it holds the largest body decompressed whole so far,
// at most the bound a caller gives.
//
// A body too large to hold is decompressed as a stream instead
// (beginStream, stream): the caller hands over input as it has it and
// takes the output in pieces of its own size; a zstd frame then needs its
// window in memory, at most 2^zstdWindowLog bytes (a frame that asks for
// more does not decompress).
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
    // The largest zstd window a stream may take: zstd's own default limit.
    static constexpr int kLargestZstdWindowLog = 27;

    explicit BodyDecompressor(Compression compression, int zstdWindowLog = kLargestZstdWindowLog);
    ~BodyDecompressor();
    BodyDecompressor(const BodyDecompressor&) = delete;
    BodyDecompressor& operator=(const BodyDecompressor&) = delete;

    enum class Outcome {
        Done,    // data()/size() hold the body
        Failed,  // not one whole frame of the codec, or beyond the bounds
        Larger,  // more than the `most` asked for: it may still be a good frame
    };

    // Decompresses body[0, size) whole, into at most `most` bytes (and the
    // bounds). On Done data()/size() hold the result, 16-aligned (what the
    // FlatBuffers read in place needs); otherwise the output is undefined.
    Outcome decompressAtMost(const std::uint8_t* body, std::size_t size, std::size_t most);
    // The same, bounded by the bounds alone: true on Done.
    bool decompress(const std::uint8_t* body, std::size_t size) {
        return decompressAtMost(body, size, kMaxBodyBytes) == Outcome::Done;
    }

    const std::uint8_t* data() const { return buffer_.get(); }
    std::size_t size() const { return size_; }

    // The most that a body of `compressedBytes` may become.
    std::size_t limitFor(std::size_t compressedBytes) const;

    // What one step of a stream did.
    struct Step {
        std::size_t taken = 0;     // input bytes used
        std::size_t produced = 0;  // output bytes written
        bool ended = false;        // the frame ended (with this step's output)
        bool failed = false;       // the body is no good: damage, or beyond the bounds
    };
    // Starts a stream of a body of `compressedBytes` bytes.
    void beginStream(std::size_t compressedBytes);
    // Decompresses from in[0, inSize) into out[0, outCapacity). A step that
    // has room to write and input left always takes or produces something;
    // `last` says that the input ends with this step, so that a frame not
    // ended by then has failed.
    Step stream(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t outCapacity, bool last);

    // Gives back a buffer grown past `keep` bytes, and what a stream's
    // codec state took since the last release.
    void release(std::size_t keep);

private:
    bool grow(std::size_t atLeast, std::size_t limit);
    Outcome decompressLz4(const std::uint8_t* body, std::size_t size, std::size_t limit, std::size_t most);
    Outcome decompressZstd(const std::uint8_t* body, std::size_t size, std::size_t limit, std::size_t most);

    void makeZstdContext();

    struct Contexts;
    const Compression compression_;
    const int zstdWindowLog_;
    std::unique_ptr<Contexts> contexts_;
    bool streamed_ = false;  // a stream ran since the last release
    std::size_t streamLimit_ = 0;   // the bound of the stream under way
    std::size_t streamIn_ = 0;      // its input taken so far, of
    std::size_t streamBytes_ = 0;   // its compressed bytes
    std::size_t streamOut_ = 0;     // its output so far
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace quorvel::aedat4
