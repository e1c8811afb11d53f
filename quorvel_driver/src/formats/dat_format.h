// The layout of DAT files: '%' header lines, then two bytes (event type,
// event size), then fixed 8-byte records of two little-endian 32-bit words:
// the timestamp in microseconds (wrapping at 2^32), and x in bits 13..0,
// y in bits 27..14, polarity in bits 31..28 (non-zero is 1).
#pragma once

#include <cstdint>

namespace quorvel::dat {

constexpr std::uint8_t kCdEventType = 0;
constexpr std::uint8_t kRecordBytes = 8;
constexpr unsigned kCoordinateMask = 0x3FFFu;
// The largest sensor side accepted from a header or from the events: what
// a frame of the viewer can reasonably hold.
constexpr unsigned kMaxSensorSide = 4096;

constexpr std::uint32_t addressWord(unsigned x, unsigned y, unsigned polarity) {
    return (x & kCoordinateMask) | ((y & kCoordinateMask) << 14) | ((polarity & 0xFu) << 28);
}

// Plausibility: a record's time may differ from the previous believed one by
// at most kMaxPlausibleJumpUs (4.2 s) either way; a larger difference is
// believed only when kJumpConfirmations records in a row agree with it (each
// within kJumpAgreementUs of the one before, as the events after a pause of
// a real recording do), and records are dropped until then. Random records
// are plausible about once in 500 and confirm a jump about once in 10^10,
// so random bytes make a reader believe a few seconds per 4 kB at most; even
// bytes drawn from a few values (text, say) rarely confirm one, and a
// confirmed jump moves by at most half the 32-bit range (36 min).
constexpr std::int64_t kMaxPlausibleJumpUs = 1 << 22;
constexpr std::int64_t kJumpAgreementUs = 1 << 14;
constexpr unsigned kJumpConfirmations = 3;

}  // namespace quorvel::dat
