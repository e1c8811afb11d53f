// The '#' header of AEDAT 2.0 (jAER) and AEDAT 3.x (cAER) files, which
// both readers share: text lines that each start with '#' and end with
// "\r\n" (or "\n", as real jAER headers end them), the first of them
// "#!AER-DAT<version>".
//
// Where the header ends (the rule chosen here: the format notes leave the
// end-of-header line unverified, and a record of binary data may start
// with the byte '#'):
// - after a line "#!END-HEADER", when one comes;
// - else at the first line start whose byte is not '#';
// - else at the start of a '#' line that is no text: one that holds a
//   control byte other than tab and CR before its line end, or that runs
//   on for more than kMaxAedatLineBytes. Header text is printable (bytes of
//   UTF-8 text included); the records that follow a header are binary, and
//   a record's first byte of 0x23 does not make its eight bytes text.
// The header must end within kMaxAedatHeaderBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

constexpr std::string_view kAedatMagic = "#!AER-DAT";
// jAER embeds the preferences of its chip in the header: tens of
// kilobytes. A longer run of '#' lines is not a header.
constexpr std::size_t kMaxAedatHeaderBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxAedatLineBytes = 64 * 1024;

struct AedatSource {
    int id = 0;
    std::string device;  // as the line names it, e.g. "DAVIS346" or "DVS128"
};

struct AedatHeader {
    std::string version;          // of the first line, e.g. "2.0" or "3.1"
    std::size_t dataOffset = 0;   // the first byte after the header
    bool endLine = false;         // the header ended with "#!END-HEADER"
    std::string chip;             // of a jAER "# AEChip: <class>" line, or empty
    std::string format;           // of a cAER "#Format: <name>" line ("RAW"), or empty
    std::vector<AedatSource> sources;  // of cAER "#Source <id>: <device>" lines, in order
};

// The header at the start of `bytes` (the first bytes of a file; `wholeFile`
// when there are no more). Empty when they do not start with kAedatMagic,
// or when the header does not end within them and they are not the whole
// file (a header that runs to the end of the file ends there).
std::optional<AedatHeader> readAedatHeader(const std::uint8_t* bytes, std::size_t size, bool wholeFile);

}  // namespace quorvel
