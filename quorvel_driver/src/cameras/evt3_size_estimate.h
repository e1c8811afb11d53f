// Evt3SizeEstimate: how many bytes a stream would take encoded as EVT 3.0,
// for the statistics of a camera that is not necessarily recording. It counts
// the 16-bit words an encoder following the format's writing rules emits:
// TIME_HIGH when bits 23..12 of the time change (and every 2047 units of a
// long pause), each followed by a TIME_LOW, a TIME_LOW alone when only bits
// 11..0 change, ADDR_Y when the row changes, ADDR_X for a lone event, and
// VECT_BASE_X plus one vector word per 12 columns for a run of events of one
// row, time and polarity. A real encoder may choose slightly differently;
// the figure is an estimate, not the size of a file.
//
// A dense stream is estimated from a sample of its batches: once a period
// (between two takeBytes) has seen kWholeBelow events, a batch is counted
// only while fewer than one event in kSampleShare was counted, and the
// words of the counted batches are scaled by the events of all of them.
// Counting costs as much per event as drawing it; a sample spread over the
// period follows what the scene does at a quarter of the cost. Triggers,
// which are few, are always counted.
//
// Threads: owned by one stream thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvel/records.h"

namespace quorvel {

class Evt3SizeEstimate {
public:
    // Forgets the encoder state, as at the start of a file.
    void reset();

    // Counts a batch: events and triggers each in time order; they are
    // merged by time as an encoder would see them.
    void add(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
             std::size_t triggerCount);

    // Bytes counted since the last call (the sample scaled to every event).
    std::uint64_t takeBytes();

    // A period of fewer events than this is counted whole.
    static constexpr std::uint64_t kWholeBelow = std::uint64_t{1} << 16;
    // Beyond that, one event in this many is counted.
    static constexpr std::uint64_t kSampleShare = 4;

private:
    void countTrigger(const TriggerRecord& trigger);
    void countBatch(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
                    std::size_t triggerCount);

    // Nothing was written yet: every word is due for the first item.
    static constexpr std::uint64_t kNoTime = ~std::uint64_t{0};
    static constexpr std::uint32_t kNoRow = 0xFFFFFFFF;

    std::uint64_t words_ = 0;          // of the counted batches' events (and their time words)
    std::uint64_t triggerWords_ = 0;   // of every trigger
    std::uint64_t seenEvents_ = 0;     // this period
    std::uint64_t countedEvents_ = 0;  // this period, in batches counted
    std::uint64_t lastTime_ = kNoTime;
    std::uint32_t lastY_ = kNoRow;
    std::uint32_t lastPolarity_ = 2;  // neither
    std::uint32_t lastX_ = 0;
    // The vector word being filled: its first column and how many events it
    // holds (1: still a lone ADDR_X).
    std::uint32_t windowStart_ = 0;
    std::uint32_t windowCount_ = 0;
};

}  // namespace quorvel
