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
// zstd's own least window limit (ZSTD_WINDOWLOG_ABSOLUTEMIN, which its
// public header does not give).
constexpr int kSmallestZstdWindowLog = 10;

}  // namespace

struct BodyDecompressor::Contexts {
    std::unique_ptr<LZ4F_dctx, Lz4ContextFree> lz4;
    std::unique_ptr<ZSTD_DCtx, ZstdContextFree> zstd;
};

BodyDecompressor::BodyDecompressor(Compression compression, int zstdWindowLog)
    : compression_(compression),
      zstdWindowLog_(std::clamp(zstdWindowLog, kSmallestZstdWindowLog, kLargestZstdWindowLog)),
      contexts_(std::make_unique<Contexts>()) {
    if (compression_ == Compression::Lz4 || compression_ == Compression::Lz4High) {
        LZ4F_dctx* context = nullptr;
        if (!LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) contexts_->lz4.reset(context);
    } else if (compression_ == Compression::Zstd || compression_ == Compression::ZstdHigh) {
        makeZstdContext();
    }
}

void BodyDecompressor::makeZstdContext() {
    contexts_->zstd.reset(ZSTD_createDCtx());
    // The window a frame may ask for, said out loud: the streaming decoder's
    // buffer never exceeds it (at most zstd's default, 128 MiB).
    if (contexts_->zstd) ZSTD_DCtx_setParameter(contexts_->zstd.get(), ZSTD_d_windowLogMax, zstdWindowLog_);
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

BodyDecompressor::Outcome BodyDecompressor::decompressAtMost(const std::uint8_t* body, std::size_t size, std::size_t most) {
    size_ = 0;
    if (size > kMaxBodyBytes) return Outcome::Failed;
    const std::size_t limit = limitFor(size);
    switch (compression_) {
    case Compression::None:
        if (size > most) return Outcome::Larger;
        // Copied: the body lies anywhere in a read buffer, and the tables
        // are read in place from aligned memory.
        if (!grow(size, limit)) return Outcome::Failed;
        if (size != 0) std::memcpy(buffer_.get(), body, size);
        size_ = size;
        return Outcome::Done;
    case Compression::Lz4:
    case Compression::Lz4High: return decompressLz4(body, size, limit, most);
    case Compression::Zstd:
    case Compression::ZstdHigh: return decompressZstd(body, size, limit, most);
    }
    return Outcome::Failed;
}

BodyDecompressor::Outcome BodyDecompressor::decompressLz4(const std::uint8_t* body, std::size_t size, std::size_t limit,
                                                          std::size_t most) {
    LZ4F_dctx* context = contexts_->lz4.get();
    if (context == nullptr) return Outcome::Failed;
    LZ4F_resetDecompressionContext(context);
    const std::size_t cap = std::min(limit, most);
    std::size_t consumed = 0;
    // A guess for the common ratio, grown as the frame needs.
    if (!grow(std::min(cap, std::max<std::size_t>(4 * size, kFirstBufferBytes)), cap)) return Outcome::Failed;
    while (true) {
        if (size_ == capacity_ && !grow(capacity_ + 1, cap)) return cap < limit ? Outcome::Larger : Outcome::Failed;
        std::size_t produced = capacity_ - size_;
        std::size_t taken = size - consumed;
        const std::size_t hint = LZ4F_decompress(context, buffer_.get() + size_, &produced, body + consumed, &taken, nullptr);
        if (LZ4F_isError(hint)) return Outcome::Failed;
        size_ += produced;
        consumed += taken;
        if (hint == 0) return Outcome::Done;  // the frame ended
        // With room to write, no progress means the frame was cut short.
        if (produced == 0 && taken == 0) return Outcome::Failed;
    }
}

BodyDecompressor::Outcome BodyDecompressor::decompressZstd(const std::uint8_t* body, std::size_t size, std::size_t limit,
                                                           std::size_t most) {
    ZSTD_DCtx* context = contexts_->zstd.get();
    if (context == nullptr) return Outcome::Failed;
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    const std::size_t cap = std::min(limit, most);
    const unsigned long long declared = ZSTD_getFrameContentSize(body, size);
    if (declared == ZSTD_CONTENTSIZE_ERROR) return Outcome::Failed;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
        if (declared > limit) return Outcome::Failed;
        if (declared > cap) return Outcome::Larger;
        // The frame says its size: one call into a buffer of that size.
        if (!grow(static_cast<std::size_t>(declared), cap)) return Outcome::Failed;
        const std::size_t frame = ZSTD_findFrameCompressedSize(body, size);
        if (ZSTD_isError(frame)) return Outcome::Failed;
        const std::size_t got = ZSTD_decompressDCtx(context, buffer_.get(), capacity_, body, frame);
        if (ZSTD_isError(got) || got != declared) return Outcome::Failed;
        size_ = got;
        return Outcome::Done;
    }
    if (!grow(std::min(cap, std::max<std::size_t>(4 * size, kFirstBufferBytes)), cap)) return Outcome::Failed;
    ZSTD_inBuffer in{body, size, 0};
    while (true) {
        if (size_ == capacity_ && !grow(capacity_ + 1, cap)) return cap < limit ? Outcome::Larger : Outcome::Failed;
        ZSTD_outBuffer out{buffer_.get() + size_, capacity_ - size_, 0};
        const std::size_t before = in.pos;
        const std::size_t hint = ZSTD_decompressStream(context, &out, &in);
        if (ZSTD_isError(hint)) return Outcome::Failed;
        size_ += out.pos;
        if (hint == 0) return Outcome::Done;  // the frame ended
        // With room to write, no progress means the frame was cut short.
        if (out.pos == 0 && in.pos == before) return Outcome::Failed;
    }
}

void BodyDecompressor::beginStream(std::size_t compressedBytes) {
    streamed_ = true;
    streamBytes_ = compressedBytes;
    streamLimit_ = compressedBytes > kMaxBodyBytes ? 0 : limitFor(compressedBytes);
    streamIn_ = 0;
    streamOut_ = 0;
    if (contexts_->lz4) LZ4F_resetDecompressionContext(contexts_->lz4.get());
    if (contexts_->zstd) ZSTD_DCtx_reset(contexts_->zstd.get(), ZSTD_reset_session_only);
}

BodyDecompressor::Step BodyDecompressor::stream(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                                                std::size_t outCapacity, bool last) {
    Step step;
    if (streamBytes_ > kMaxBodyBytes) {
        step.failed = true;
        return step;
    }
    // Never past the bound: the output asked for stops there, and a frame
    // that would go on has failed.
    const std::size_t room = std::min(outCapacity, streamLimit_ - streamOut_);
    switch (compression_) {
    case Compression::None: {
        step.taken = step.produced = std::min(inSize, room);
        if (step.produced != 0) std::memcpy(out, in, step.produced);
        break;
    }
    case Compression::Lz4:
    case Compression::Lz4High: {
        LZ4F_dctx* context = contexts_->lz4.get();
        if (context == nullptr) {
            step.failed = true;
            return step;
        }
        std::size_t produced = room, taken = inSize;
        const std::size_t hint = LZ4F_decompress(context, out, &produced, in, &taken, nullptr);
        if (LZ4F_isError(hint)) {
            step.failed = true;
            return step;
        }
        step.taken = taken;
        step.produced = produced;
        step.ended = hint == 0;
        break;
    }
    case Compression::Zstd:
    case Compression::ZstdHigh: {
        ZSTD_DCtx* context = contexts_->zstd.get();
        if (context == nullptr) {
            step.failed = true;
            return step;
        }
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, room, 0};
        const std::size_t hint = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(hint)) {
            step.failed = true;
            return step;
        }
        step.taken = input.pos;
        step.produced = output.pos;
        step.ended = hint == 0;
        break;
    }
    }
    streamIn_ += step.taken;
    streamOut_ += step.produced;
    if (compression_ == Compression::None) step.ended = streamIn_ == streamBytes_;
    if (!step.ended) {
        // At the bound with more to come: beyond it. No progress with room
        // and input: a frame that goes nowhere. All of the last input taken
        // and room left unfilled: a frame cut short.
        const bool beyond = streamOut_ >= streamLimit_;
        const bool stuck = step.taken == 0 && step.produced == 0 && inSize != 0 && room != 0;
        const bool cut = last && step.taken == inSize && step.produced < room;
        step.failed = beyond || stuck || cut;
    }
    return step;
}

void BodyDecompressor::release(std::size_t keep) {
    // A zstd stream keeps the window of the largest frame it decoded (a
    // crafted one may ask for 128 MiB) until its context goes.
    if (streamed_ && contexts_->zstd) makeZstdContext();
    streamed_ = false;
    if (capacity_ <= keep) return;
    buffer_.reset();
    capacity_ = 0;
    size_ = 0;
}

}  // namespace quorvel::aedat4
