/*
 * Compresses one buffer per call, using a codec context that the constructor makes once and later
 * calls reuse. compress() asks room() for the codec's worst-case size, lets the codec write there,
 * and keeps the real length in size_. The body is therefore the first size_ bytes of body_, which
 * may be longer.
 */
#include "formats/body_compressor.h"

#include <cstring>

#include <lz4frame.h>
#include <zstd.h>

namespace quorvel::aedat4 {
namespace {

struct Lz4ContextFree {
    void operator()(LZ4F_cctx* context) const { LZ4F_freeCompressionContext(context); }
};
struct ZstdContextFree {
    void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

}  // namespace

struct BodyCompressor::Contexts {
    std::unique_ptr<LZ4F_cctx, Lz4ContextFree> lz4;
    std::unique_ptr<ZSTD_CCtx, ZstdContextFree> zstd;
};

BodyCompressor::BodyCompressor(Compression compression)
    : compression_(compression), contexts_(std::make_unique<Contexts>()) {
    if (compression_ == Compression::Lz4 || compression_ == Compression::Lz4High) {
        LZ4F_cctx* context = nullptr;
        // A failed creation leaves the pointer null, which compress() later reports as false.
        if (!LZ4F_isError(LZ4F_createCompressionContext(&context, LZ4F_VERSION))) contexts_->lz4.reset(context);
    } else if (compression_ == Compression::Zstd || compression_ == Compression::ZstdHigh) {
        contexts_->zstd.reset(ZSTD_createCCtx());
    }
}

// Defined here because unique_ptr needs the complete Contexts to delete it.
BodyCompressor::~BodyCompressor() = default;

std::uint8_t* BodyCompressor::room(std::size_t bytes) {
    // Growing may move the storage, so earlier data() pointers don't outlive it.
    if (body_.size() < bytes) body_.resize(bytes);
    return body_.data();
}

bool BodyCompressor::compress(const std::uint8_t* buffer, std::size_t size) {
    // Cleared first, so a failed call leaves size() at 0 instead of the previous body's length.
    size_ = 0;
    switch (compression_) {
    case Compression::None:
        // memcpy must not get a null pointer, even for zero bytes.
        if (size != 0) std::memcpy(room(size), buffer, size);
        size_ = size;
        return true;
    case Compression::Lz4:
    case Compression::Lz4High: {
        if (!contexts_->lz4) return false;
        // Linked blocks and no content size, as recorders write them; the
        // level says how hard to try.
        LZ4F_preferences_t preferences;
        std::memset(&preferences, 0, sizeof(preferences));
        preferences.compressionLevel = compression_ == Compression::Lz4High ? 9 : 0;
        // The frame header, the blocks of one update, and what the end adds.
        const std::size_t bound =
            LZ4F_HEADER_SIZE_MAX + LZ4F_compressBound(size, &preferences) + LZ4F_compressBound(0, &preferences);
        std::uint8_t* out = room(bound);
        LZ4F_cctx* context = contexts_->lz4.get();
        const std::size_t head = LZ4F_compressBegin(context, out, bound, &preferences);
        if (LZ4F_isError(head)) return false;
        const std::size_t middle = LZ4F_compressUpdate(context, out + head, bound - head, buffer, size, nullptr);
        if (LZ4F_isError(middle)) return false;
        // Flushes input the update kept in the context, then ends the frame; for a 100-byte
        // buffer, middle is 0 and the data comes out here.
        const std::size_t tail = LZ4F_compressEnd(context, out + head + middle, bound - head - middle, nullptr);
        if (LZ4F_isError(tail)) return false;
        size_ = head + middle + tail;
        return true;
    }
    case Compression::Zstd:
    case Compression::ZstdHigh: {
        if (!contexts_->zstd) return false;
        const std::size_t bound = ZSTD_compressBound(size);
        const int level = compression_ == Compression::ZstdHigh ? 19 : ZSTD_CLEVEL_DEFAULT;
        // One-shot compression records the content size in the frame, which lets BodyDecompressor
        // allocate once.
        const std::size_t written = ZSTD_compressCCtx(contexts_->zstd.get(), room(bound), bound, buffer, size, level);
        if (ZSTD_isError(written)) return false;
        size_ = written;
        return true;
    }
    }
    return false;
}

}  // namespace quorvel::aedat4
