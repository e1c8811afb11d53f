// EVT 2.1 as the format notes describe it: the '%' header and 64-bit
// little-endian words (type in bits 63..60). A writer of words, and an
// encoder of whole recordings that packs events into 32-pixel masks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel_test_codec {

struct Evt21Event {
    std::uint64_t t = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint8_t p = 0;
    friend bool operator==(const Evt21Event&, const Evt21Event&) = default;
};

struct Evt21Trigger {
    std::uint64_t t = 0;
    std::uint8_t channel = 0;
    std::uint8_t value = 0;
    friend bool operator==(const Evt21Trigger&, const Evt21Trigger&) = default;
};

// "% evt 2.1" and a format line naming `formatName` ("EVT21" or "EVT2.1")
// with the size, then "% end".
std::string evt21Header(unsigned width, unsigned height, const std::string& formatName = "EVT21");

// The words of the format, built from their fields.
std::uint64_t evt21TimeHigh(std::uint64_t t);  // bits 33..6 of t
std::uint64_t evt21Events(std::uint64_t t, bool on, unsigned baseX, unsigned y, std::uint32_t mask);
std::uint64_t evt21Trigger(std::uint64_t t, unsigned channel, unsigned value);
std::uint64_t evt21Other(unsigned type, std::uint64_t payload);  // any type, e.g. 0xE or 0xF

// A whole file: header, then the words little-endian.
std::vector<std::uint8_t> evt21File(const std::string& header, const std::vector<std::uint64_t>& words);

// Encodes events and triggers, each in time order, into words: TIME_HIGH
// whenever bits 33..6 change and inside pauses often enough that no step
// reaches half the 28-bit range; consecutive events of one time, row and
// polarity within 32 pixels share a mask word. At equal times triggers
// come first. `expected` gets the events in the order a reader yields
// them (within a word by ascending x).
std::vector<std::uint64_t> encodeEvt21(const std::vector<Evt21Event>& events, const std::vector<Evt21Trigger>& triggers,
                                       std::vector<Evt21Event>* expected = nullptr);

}  // namespace quorvel_test_codec
