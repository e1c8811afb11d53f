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

// A chunk compressed with blosc as the values say, in place of the buffer.
std::size_t bloscCompress(std::size_t valueCount, const unsigned values[], std::size_t bytes, std::size_t* bufferBytes,
                          void** buffer) {
    const std::size_t element = valueCount > 2 && values[2] != 0 ? values[2] : 1;
    const int level = valueCount > 4 ? static_cast<int>(values[4]) : 5;
    const int shuffle = valueCount > 5 ? static_cast<int>(values[5]) : BLOSC_SHUFFLE;
    const char* codec = nullptr;
    if (blosc_compcode_to_compname(valueCount > 6 ? static_cast<int>(values[6]) : BLOSC_BLOSCLZ, &codec) < 0) return 0;
    const std::size_t room = bytes + BLOSC_MAX_OVERHEAD;
    void* out = H5allocate_memory(room, false);
    if (out == nullptr) return 0;
    const int written = blosc_compress_ctx(level, shuffle, element, bytes, *buffer, out, room, codec, 0, 1);
    if (written <= 0) {
        H5free_memory(out);
        return 0;
    }
    return replaceBuffer(out, static_cast<std::size_t>(written), bufferBytes, buffer);
}

std::size_t bloscFilter(unsigned flags, std::size_t valueCount, const unsigned values[], std::size_t bytes, std::size_t* bufferBytes,
                        void** buffer) {
    if ((flags & H5Z_FLAG_REVERSE) == 0) return bloscCompress(valueCount, values, bytes, bufferBytes, buffer);
    if (bytes < BLOSC_MIN_HEADER_LENGTH) return 0;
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
    // Both encode: blosc compresses, LZF declines when asked to (an
    // optional filter's chunk survives that unfiltered, and the tests
    // write their LZF chunks compressed already).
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
