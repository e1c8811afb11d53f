#include "files/hdf5_filters.h"

#if QUORVEL_HDF5_OWN_FILTERS

#include <hdf5.h>

#include <blosc.h>
#include <lzf.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "formats/hdf5_layout.h"

namespace quorvel::hdf5 {
namespace {

// No chunk of an event column comes near this; a header that says more is
// damage, and its chunk fails to read.
constexpr std::size_t kMostChunkBytes = std::size_t{1} << 30;

// Hands `out` (n bytes) to libhdf5 in place of its buffer.
std::size_t replaceBuffer(void* out, std::size_t n, std::size_t* bufferBytes, void** buffer) {
    H5free_memory(*buffer);
    *buffer = out;
    *bufferBytes = n;
    return n;
}

std::size_t bloscFilter(unsigned flags, std::size_t, const unsigned[], std::size_t bytes, std::size_t* bufferBytes,
                        void** buffer) {
    if ((flags & H5Z_FLAG_REVERSE) == 0 || bytes < BLOSC_MIN_HEADER_LENGTH) return 0;
    std::size_t plain = 0, compressed = 0, block = 0;
    blosc_cbuffer_sizes(*buffer, &plain, &compressed, &block);
    // blosc reads as far as its header says: never past the chunk.
    if (compressed > bytes || plain == 0 || plain > kMostChunkBytes) return 0;
    void* out = H5allocate_memory(plain, false);
    if (out == nullptr) return 0;
    if (blosc_decompress_ctx(*buffer, out, plain, 1) <= 0) {
        H5free_memory(out);
        return 0;
    }
    return replaceBuffer(out, plain, bufferBytes, buffer);
}

std::size_t lzfFilter(unsigned flags, std::size_t valueCount, const unsigned values[], std::size_t bytes,
                      std::size_t* bufferBytes, void** buffer) {
    if ((flags & H5Z_FLAG_REVERSE) == 0) return 0;
    std::size_t room = valueCount >= 3 && values[2] != 0 ? values[2] : 4 * bytes + 64;
    while (room <= kMostChunkBytes) {
        void* out = H5allocate_memory(room, false);
        if (out == nullptr) return 0;
        const unsigned got = lzf_decompress(*buffer, static_cast<unsigned>(bytes), out, static_cast<unsigned>(room));
        if (got != 0) return replaceBuffer(out, got, bufferBytes, buffer);
        H5free_memory(out);
        if (errno != E2BIG) return 0;
        room *= 2;
    }
    return 0;
}

}  // namespace

void registerOwnFilters() {
    // Said to encode as well, so that a dataset that names the filter can
    // still be made (as the tests make theirs, writing chunks compressed
    // already); asked to, the filter declines, which an optional filter's
    // chunk survives unfiltered.
    static const H5Z_class2_t blosc = {H5Z_CLASS_T_VERS, static_cast<H5Z_filter_t>(kFilterBlosc), 1, 1, "blosc", nullptr,
                                       nullptr, bloscFilter};
    static const H5Z_class2_t lzf = {H5Z_CLASS_T_VERS, static_cast<H5Z_filter_t>(kFilterLzf), 1, 1, "lzf", nullptr, nullptr,
                                     lzfFilter};
    H5Zregister(&blosc);
    H5Zregister(&lzf);
}

}  // namespace quorvel::hdf5

#else

namespace quorvel::hdf5 {

// Debian's plugins serve.
void registerOwnFilters() {}

}  // namespace quorvel::hdf5

#endif
