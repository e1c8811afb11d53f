#include "formats/body_decompressor.h"

#include <algorithm>
#include <cstring>

#include <lz4frame.h>
#include <zstd.h>

namespace quorvel::aedat4 {
namespace {

struct Lz4ContextFree {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};
struct ZstdContextFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// A small frame may still hold a few runs: room for those beyond the ratio.
constexpr std::size_t kExpansionSlack = 64 * 1024;
constexpr std::size_t kFirstBufferBytes = 64 * 1024;
constexpr int kZstdWindowLogMax = 27;

}  // namespace

struct BodyDecompressor::Contexts {
    std::unique_ptr<LZ4F_dctx, Lz4ContextFree> lz4;
    std::unique_ptr<ZSTD_DCtx, ZstdContextFree> zstd;
};

BodyDecompressor::BodyDecompressor(Compression compression)
    : compression_(compression), contexts_(std::make_unique<Contexts>()) {
    if (compression_ == Compression::Lz4 || compression_ == Compression::Lz4High) {
        LZ4F_dctx* context = nullptr;
        if (!LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) contexts_->lz4.reset(context);
    } else if (compression_ == Compression::Zstd || compression_ == Compression::ZstdHigh) {
        contexts_->zstd.reset(ZSTD_createDCtx());
        // The window a frame may ask for, said out loud (zstd's default): the
        // streaming decoder's buffer never exceeds 128 MiB.
        if (contexts_->zstd) ZSTD_DCtx_setParameter(contexts_->zstd.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax);
    }
}

BodyDecompressor::~BodyDecompressor() = default;

std::size_t BodyDecompressor::limitFor(std::size_t compressedBytes) const {
    std::uint64_t limit = compressedBytes;
    if (compression_ == Compression::Lz4 || compression_ == Compression::Lz4High) {
        limit = kMaxLz4Expansion * compressedBytes + kExpansionSlack;
    } else if (compression_ == Compression::Zstd || compression_ == Compression::ZstdHigh) {
        limit = kMaxZstdExpansion * compressedBytes + kExpansionSlack;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(limit, kMaxBodyBytes));
}

bool BodyDecompressor::grow(std::size_t atLeast, std::size_t limit) {
    if (atLeast > limit) return false;
    if (atLeast <= capacity_) return true;
    const std::size_t next = std::min(limit, std::max({atLeast, kFirstBufferBytes, capacity_ + capacity_ / 2}));
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(next);
    if (size_ != 0) std::memcpy(bigger.get(), buffer_.get(), size_);
    buffer_ = std::move(bigger);
    capacity_ = next;
    return true;
}

bool BodyDecompressor::decompress(const std::uint8_t* body, std::size_t size) {
    size_ = 0;
    if (size > kMaxBodyBytes) return false;
    const std::size_t limit = limitFor(size);
    switch (compression_) {
    case Compression::None:
        // Copied: the body lies anywhere in a read buffer, and the tables
        // are read in place from aligned memory.
        if (!grow(size, limit)) return false;
        if (size != 0) std::memcpy(buffer_.get(), body, size);
        size_ = size;
        return true;
    case Compression::Lz4:
    case Compression::Lz4High: return decompressLz4(body, size, limit);
    case Compression::Zstd:
    case Compression::ZstdHigh: return decompressZstd(body, size, limit);
    }
    return false;
}

bool BodyDecompressor::decompressLz4(const std::uint8_t* body, std::size_t size, std::size_t limit) {
    LZ4F_dctx* context = contexts_->lz4.get();
    if (context == nullptr) return false;
    LZ4F_resetDecompressionContext(context);
    std::size_t consumed = 0;
    // A guess for the common ratio, grown as the frame needs.
    if (!grow(std::min(limit, std::max<std::size_t>(4 * size, kFirstBufferBytes)), limit)) return false;
    while (true) {
        if (size_ == capacity_ && !grow(capacity_ + 1, limit)) return false;
        std::size_t produced = capacity_ - size_;
        std::size_t taken = size - consumed;
        const std::size_t hint = LZ4F_decompress(context, buffer_.get() + size_, &produced, body + consumed, &taken, nullptr);
        if (LZ4F_isError(hint)) return false;
        size_ += produced;
        consumed += taken;
        if (hint == 0) return true;  // the frame ended
        // With room to write, no progress means the frame was cut short.
        if (produced == 0 && taken == 0) return false;
    }
}

bool BodyDecompressor::decompressZstd(const std::uint8_t* body, std::size_t size, std::size_t limit) {
    ZSTD_DCtx* context = contexts_->zstd.get();
    if (context == nullptr) return false;
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    const unsigned long long declared = ZSTD_getFrameContentSize(body, size);
    if (declared == ZSTD_CONTENTSIZE_ERROR) return false;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
        // The frame says its size: one call into a buffer of that size.
        if (declared > limit || !grow(static_cast<std::size_t>(declared), limit)) return false;
        const std::size_t frame = ZSTD_findFrameCompressedSize(body, size);
        if (ZSTD_isError(frame)) return false;
        const std::size_t got = ZSTD_decompressDCtx(context, buffer_.get(), capacity_, body, frame);
        if (ZSTD_isError(got) || got != declared) return false;
        size_ = got;
        return true;
    }
    if (!grow(std::min(limit, std::max<std::size_t>(4 * size, kFirstBufferBytes)), limit)) return false;
    ZSTD_inBuffer in{body, size, 0};
    while (true) {
        if (size_ == capacity_ && !grow(capacity_ + 1, limit)) return false;
        ZSTD_outBuffer out{buffer_.get() + size_, capacity_ - size_, 0};
        const std::size_t before = in.pos;
        const std::size_t hint = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(hint)) return false;
        size_ += out.pos;
        if (hint == 0) return true;  // the frame ended
        // With room to write, no progress means the frame was cut short.
        if (out.pos == 0 && in.pos == before) return false;
    }
}

}  // namespace quorvel::aedat4
