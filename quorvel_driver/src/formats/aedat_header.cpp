#include "formats/aedat_header.h"

#include <algorithm>
#include <cstring>

#include "formats/header_lines.h"

namespace quorvel {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// A byte header text may hold: printable ASCII, tab and CR, and the bytes
// of UTF-8 sequences.
bool isTextByte(std::uint8_t c) { return c >= 0x20 ? c != 0x7F : c == '\t' || c == '\r'; }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "Source <id>: <device>", as cAER writes it.
void readSource(std::string_view text, AedatHeader& header) {
    constexpr std::string_view kSource = "Source ";
    if (!startsWith(text, kSource)) return;
    text.remove_prefix(kSource.size());
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return;
    const auto id = parseUnsigned(trim(text.substr(0, colon)), 0x7FFF);
    if (!id) return;
    header.sources.push_back({static_cast<int>(*id), std::string(trim(text.substr(colon + 1)))});
}

}  // namespace

std::optional<AedatHeader> readAedatHeader(const std::uint8_t* bytes, std::size_t size, bool wholeFile) {
    if (size < kAedatMagic.size() || std::memcmp(bytes, kAedatMagic.data(), kAedatMagic.size()) != 0) return std::nullopt;
    AedatHeader header;
    std::size_t pos = 0;
    while (true) {
        if (pos >= kMaxAedatHeaderBytes) return std::nullopt;
        if (pos >= size) {
            if (!wholeFile) return std::nullopt;
            header.dataOffset = size;
            return header;
        }
        if (bytes[pos] != '#') break;
        // The line's end, as long as it is text.
        const std::size_t limit = std::min(size, pos + kMaxAedatLineBytes + 1);
        std::size_t end = pos;
        while (end < limit && bytes[end] != '\n' && isTextByte(bytes[end])) ++end;
        const bool atNewline = end < size && bytes[end] == '\n';
        if (!atNewline) {
            if (end == size && !wholeFile) return std::nullopt;  // the line goes on past what was read
            const bool toTheEnd = end == size && wholeFile;
            if (!toTheEnd) {
                // No text: the data starts here; but the first line must be.
                if (pos == 0) return std::nullopt;
                break;
            }
        }
        std::string_view text = trim(std::string_view(reinterpret_cast<const char*>(bytes) + pos + 1, end - pos - 1));
        const bool first = pos == 0;
        pos = atNewline ? end + 1 : end;
        if (first) {
            // "#!AER-DAT" (checked above), then the version.
            header.version = std::string(trim(text.substr(kAedatMagic.size() - 1)));
            continue;
        }
        if (text == "!END-HEADER") {
            header.endLine = true;
            break;
        }
        if (startsWith(text, "AEChip:")) {
            header.chip = std::string(trim(text.substr(7)));
        } else if (startsWith(text, "Format:")) {
            header.format = std::string(trim(text.substr(7)));
        } else {
            readSource(text, header);
        }
    }
    header.dataOffset = pos;
    return header;
}

}  // namespace quorvel
