// EVT 2.1 for the tests: the '%' header and 64-bit words whose event words
// carry a row of 32 pixels as a mask, written as the format notes describe
// them (see codec_common.h for what the codec is for). There is no EVT 2.1
// writer to check, so there is no decoder here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::evt21 {

std::uint64_t timeHigh(std::uint64_t high);  // time bits 33..6
// Bit i of `mask` is an event at (baseX + i, y).
std::uint64_t eventWord(unsigned polarity, unsigned lowBits, unsigned baseX, unsigned y, std::uint32_t mask);
std::uint64_t trigger(unsigned lowBits, unsigned channel, unsigned value);
// A word of any type (0xE OTHERS, 0xF CONTINUED, or one the format leaves
// unused) with the low 60 bits of `payload`.
std::uint64_t word(unsigned type, std::uint64_t payload);

struct Options {
    // The largest TIME_HIGH step written; longer pauses get keep-alive
    // TIME_HIGH words. The default is the largest step below half the
    // 28-bit range, which no reader can take for a wrap.
    std::uint64_t keepAliveUnits = (std::uint64_t{1} << 27) - 1;
    std::string formatName = "EVT21";   // of the format line: "EVT21" or "EVT2.1"
    bool cutOffLastWord = false;        // three stray bytes at the end
    std::optional<std::string> header;  // replaces the standard header
};

// The words of the events and triggers merged by time (see mergeByTime): a
// TIME_HIGH whenever the time's bits 33..6 change; consecutive events of one
// time, row and polarity, x rising within 32 pixels of the first, share one
// mask word, so a reader gives the events back in the order given.
std::vector<std::uint64_t> encodeWords(const std::vector<Event>& events, const std::vector<Trigger>& triggers,
                                       const Options& options = {});
Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options = {});
Bytes encodeRaw(unsigned width, unsigned height, const std::vector<std::uint64_t>& words, const Options& options = {});

}  // namespace test_codec::evt21
