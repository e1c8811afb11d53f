/*
 * Turns the words a user gives, a --format name or an output path, into an OutputFormat, and an
 * OutputFormat back into readable text. Both lookups lower the letter case first, compare with
 * fixed strings and stop at the first match. With no match they return nothing and put a sentence
 * in `why` that lists the accepted names; on a match `why` is left as it was.
 */
#include "convert/output_format.h"

#include <algorithm>
#include <filesystem>

namespace quorvel::tools {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Both refusals quote this list, so a name added to or taken from outputFormatNamed() must change
// here too.
constexpr const char* kNames =
    "evt3, evt2, csv, aedat4 (LZ4), aedat4-lz4, aedat4-zstd, aedat4-none, hdf5 (blosc-zstd), hdf5-zstd, hdf5-gzip or hdf5-none";

}  // namespace

std::string OutputFormat::name() const {
    std::string text = eventFileTypeName(type);
    if (type == EventFileType::Aedat4) {
        text += compression == PacketCompression::None ? " (uncompressed)" : compression == PacketCompression::Zstd ? " (ZSTD)" : " (LZ4)";
    }
    if (type == EventFileType::Hdf5) {
        text += columns == ColumnCompression::None ? " (uncompressed)" : columns == ColumnCompression::Gzip ? " (gzip)" : " (blosc-zstd)";
    }
    return text;
}

std::optional<OutputFormat> outputFormatNamed(std::string_view name, std::string& why) {
    const std::string n = lowered(name);
    if (n == "evt3") return OutputFormat{EventFileType::Evt3};
    if (n == "evt2") return OutputFormat{EventFileType::Evt2};
    if (n == "csv") return OutputFormat{EventFileType::Csv};
    if (n == "aedat4" || n == "aedat4-lz4") return OutputFormat{EventFileType::Aedat4, PacketCompression::Lz4};
    if (n == "aedat4-zstd") return OutputFormat{EventFileType::Aedat4, PacketCompression::Zstd};
    if (n == "aedat4-none") return OutputFormat{EventFileType::Aedat4, PacketCompression::None};
    // The fields are set by position, so a packet compression has to be given to reach the column
    // one; name() ignores it for HDF5.
    if (n == "hdf5" || n == "hdf5-zstd") return OutputFormat{EventFileType::Hdf5, PacketCompression::Lz4, ColumnCompression::BloscZstd};
    if (n == "hdf5-gzip") return OutputFormat{EventFileType::Hdf5, PacketCompression::Lz4, ColumnCompression::Gzip};
    if (n == "hdf5-none") return OutputFormat{EventFileType::Hdf5, PacketCompression::Lz4, ColumnCompression::None};
    why = "no output format is called \"" + std::string(name) + "\": use " + kNames;
    return std::nullopt;
}

std::optional<OutputFormat> outputFormatOf(const std::string& path, std::string& why) {
    // extension() gives the part from the last dot: "a.b.CSV" becomes ".csv" and means CSV, while
    // a file named just ".csv" has no extension and is refused.
    const std::string extension = lowered(std::filesystem::path(path).extension().string());
    if (extension == ".raw" || extension == ".evt3") return OutputFormat{EventFileType::Evt3};
    if (extension == ".evt2") return OutputFormat{EventFileType::Evt2};
    if (extension == ".csv" || extension == ".txt") return OutputFormat{EventFileType::Csv};
    if (extension == ".aedat4") return OutputFormat{EventFileType::Aedat4, PacketCompression::Lz4};
    if (extension == ".h5" || extension == ".hdf5") return OutputFormat{EventFileType::Hdf5};
    why = extension.empty() ? "the output's name has no extension to tell its format by: give --format (" + std::string(kNames) + ")"
                            : "the extension " + extension + " names no format this tool writes: give --format (" + kNames + ")";
    return std::nullopt;
}

}  // namespace quorvel::tools
