// EVT 3.0 for the tests: 16-bit words, written and read as the format notes
// describe them (see codec_common.h for what the codec is for).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec_common.h"

namespace test_codec::evt3 {

// Words, by type (bits 15..12); payloads are masked to their fields.
std::uint16_t addrY(unsigned y);
std::uint16_t addrX(unsigned x, unsigned polarity);
std::uint16_t vectBaseX(unsigned x, unsigned polarity);
std::uint16_t vect12(unsigned mask);
std::uint16_t vect8(unsigned mask);
std::uint16_t timeLow(unsigned low);    // time bits 11..0
std::uint16_t timeHigh(unsigned high);  // time bits 23..12
std::uint16_t trigger(unsigned channel, unsigned value);
std::uint16_t others(unsigned subtype);
std::uint16_t continued4(unsigned bits);
std::uint16_t continued12(unsigned bits);
std::uint16_t padding();

struct Options {
    // Runs of one row, time and polarity with rising x as VECT_BASE_X and
    // VECT_12 / VECT_8 words; otherwise one ADDR_X per event.
    bool vectors = false;
    // The largest TIME_HIGH step written: longer pauses get keep-alive
    // TIME_HIGH words every this many units (1: one per unit, as a camera
    // streams; 2047: the fewest that no reader can misread). 0: one
    // TIME_HIGH per change of the time's bits 23..12, however far it moves.
    unsigned keepAliveUnits = 2047;
    // A TIME_LOW after every TIME_HIGH, as the notes ask of writers. Off:
    // a TIME_LOW only when bits 11..0 change, relying on readers keeping
    // time low across TIME_HIGH.
    bool timeLowAfterTimeHigh = true;
    // Each TIME_HIGH written this many times in a row (what readers that
    // believed a jump only once several agreed needed).
    unsigned timeHighCopies = 1;
    // Raw words written before the stream (after the header).
    std::vector<std::uint16_t> prefix;
    // One stray byte at the end: a recording cut off inside a word.
    bool cutOffLastWord = false;
    // Replaces the standard header when set.
    std::optional<std::string> header;
};

// The words of the events and triggers merged by time (see mergeByTime);
// times that go back are written as they come (a decrease of the time).
// The first TIME_HIGH is the first time's own when it is below 2^24 us;
// a later first time is reached from 0 by keep-alive steps, since readers
// count wraps from their first TIME_HIGH.
std::vector<std::uint16_t> encodeWords(const std::vector<Event>& events, const std::vector<Trigger>& triggers,
                                       const Options& options = {});

// A whole file: header, then encodeWords (or `words` for the raw form).
Bytes encode(unsigned width, unsigned height, const std::vector<Event>& events, const std::vector<Trigger>& triggers,
             const Options& options = {});
Bytes encodeRaw(unsigned width, unsigned height, const std::vector<std::uint16_t>& words, const Options& options = {});

// The words after the header, and a cut-off last byte left out.
std::vector<std::uint16_t> words(const Bytes& file);

// Every event and trigger the words give, at the time they give it: time
// low kept across TIME_HIGH, a wrap counted when TIME_HIGH drops by more
// than 2048. Dropped: items before the first TIME_HIGH, events before the
// first ADDR_Y, vectors before a VECT_BASE_X, x past 2047.
Decoded decode(const Bytes& file);

}  // namespace test_codec::evt3
