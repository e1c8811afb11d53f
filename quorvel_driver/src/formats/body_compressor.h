// BodyCompressor: turns the FlatBuffer of an AEDAT 4 packet (or of the file
// data table) into the body the file holds: one LZ4 frame or one zstd
// frame, as the IOHeader says, or the buffer as it is (the counterpart of
// body_decompressor.h). The frames are the codecs' standard ones, at their
// default levels, so that any reader decodes them.
//
// Not copyable; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "formats/aedat4_format.h"

namespace quorvel::aedat4 {

class BodyCompressor {
public:
    explicit BodyCompressor(Compression compression);
    ~BodyCompressor();
    BodyCompressor(const BodyCompressor&) = delete;
    BodyCompressor& operator=(const BodyCompressor&) = delete;

    // Compresses buffer[0, size). False when the codec fails (no memory).
    // On success data()/size() hold the body until the next call; the
    // room for it is kept and reused.
    bool compress(const std::uint8_t* buffer, std::size_t size);

    const std::uint8_t* data() const { return body_.data(); }
    std::size_t size() const { return size_; }

private:
    // Room for `bytes` in body_, which only grows (so that no packet pays
    // for zeroing the room of its frame).
    std::uint8_t* room(std::size_t bytes);

    struct Contexts;
    const Compression compression_;
    std::unique_ptr<Contexts> contexts_;
    std::vector<std::uint8_t> body_;
    std::size_t size_ = 0;
};

}  // namespace quorvel::aedat4
