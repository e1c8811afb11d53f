// EVT 2.0 for the tests: 32-bit words, written and read as the format notes
// describe them (see codec_common.h for what the codec is for).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::evt2 {

std::uint32_t timeHigh(std::uint64_t high);  // time bits 33..6
std::uint32_t event(unsigned polarity, unsigned lowBits, unsigned x, unsigned y);
std::uint32_t trigger(unsigned lowBits, unsigned channel, unsigned value);
std::uint32_t others(unsigned payload);
std::uint32_t continued(unsigned payload);

struct Options {
    // The largest TIME_HIGH step written; longer pauses get keep-alive
    // TIME_HIGH words. The default is the largest step below half the
    // 28-bit range, which no reader can take for a wrap. 0: one TIME_HIGH
    // per change, however far.
    std::uint64_t keepAliveUnits = (std::uint64_t{1} << 27) - 1;
    unsigned timeHighCopies = 1;        // each TIME_HIGH written this many times in a row
    std::vector<std::uint32_t> prefix;  // raw words before the stream
    bool cutOffLastWord = false;        // three stray bytes at the end
    std::optional<std::string> header;  // replaces the standard header
};

// The words of the events and triggers merged by time (see mergeByTime): a
// TIME_HIGH whenever the time's bits 33..6 change (down as well as up). A
// first time at or past 2^34 us is reached from 0 by keep-alive steps.
std::vector<std::uint32_t> encodeWords(const std::vector<Event>& events, const std::vector<Trigger>& triggers,
                                       const Options& options = {});
Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options = {});
Bytes encodeRaw(unsigned width, unsigned height, const std::vector<std::uint32_t>& words, const Options& options = {});

// Every event and trigger at the time its words give: a wrap counted when
// TIME_HIGH drops by more than half its range; items before the first
// TIME_HIGH dropped.
Decoded decode(const Bytes& file);

}  // namespace test_codec::evt2
