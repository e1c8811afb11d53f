/*
 * Maps text and numbers read from HDF5 files onto the names this library knows: unit words to a
 * TimeUnit, filter ids and Blosc codec codes to short names, with an empty result for whatever is
 * not in the tables.
 */
#include "formats/hdf5_layout.h"

#include <cctype>
#include <string>

namespace quorvel::hdf5 {

std::optional<TimeUnit> timeUnitNamed(std::string_view text) {
    std::string word;
    for (const char c : text) {
        // Blanks are dropped inside the word too, so "Micro Seconds" matches "microseconds". The
        // casts are required: isspace and tolower are undefined for negative values, which the
        // bytes of "µ" are where char is signed.
        if (!std::isspace(static_cast<unsigned char>(c))) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // "µs" in UTF-8 and in Latin-1.
    if (word == "us" || word == "\xC2\xB5s" || word == "\xB5s" || word == "usec" || word == "microsecond" ||
        word == "microseconds") {
        return TimeUnit::Microseconds;
    }
    if (word == "ns" || word == "nsec" || word == "nanosecond" || word == "nanoseconds") return TimeUnit::Nanoseconds;
    if (word == "ms" || word == "msec" || word == "millisecond" || word == "milliseconds") return TimeUnit::Milliseconds;
    if (word == "s" || word == "sec" || word == "second" || word == "seconds") return TimeUnit::Seconds;
    return std::nullopt;
}

std::string_view filterName(unsigned id) {
    switch (id) {
        case kFilterDeflate: return "gzip";
        case kFilterShuffle: return "shuffle";
        case kFilterFletcher32: return "fletcher32";
        case kFilterSzip: return "szip";
        case kFilterNbit: return "nbit";
        case kFilterScaleOffset: return "scaleoffset";
        case kFilterLzf: return "lzf";
        case kFilterBlosc: return "blosc";
        case kFilterLz4: return "lz4";
        case kFilterBitshuffle: return "bitshuffle";
        case kFilterZstd: return "zstd";
        default: return "";
    }
}

std::string_view bloscCompressorName(unsigned code) {
    static constexpr std::string_view names[] = {"blosclz", "lz4", "lz4hc", "snappy", "zlib", "zstd"};
    // The code is the index, so the order of names must stay; 6 and above give an empty name.
    return code < std::size(names) ? names[code] : "";
}

}  // namespace quorvel::hdf5
