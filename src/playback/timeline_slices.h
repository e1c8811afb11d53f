// Reading a file slice by slice for the timeline: the calls a timeline
// build makes on a reader (readNext of one slice at a time, with a trigger
// callback collecting what each read met), whether one reader reads the
// whole span or several read a range of it each (timeline_ranges.h).
//
// Only the number of a slice's events counts, so where the reader offers
// it (quorvel/span_access.h: our driver's readers) the slice is counted with
// countNext instead, which moves the reader and calls the trigger callbacks
// as readNext does, without making the events: memory then stays bounded
// whatever a slice holds. Any other reader gets the very same calls, in the
// same order, with readNext.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "playback/timeline_entry.h"
#include "quorvel/file_reader.h"
#include "quorvel/span_access.h"

namespace quorvel_native {

// The slices of a file's span: every slice but the last is `sliceUs` long,
// and slice k starts at start + k * sliceUs.
struct TimelineSlicing {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t sliceUs = 0;

    static TimelineSlicing of(std::uint64_t start, std::uint64_t end);
    std::uint64_t sliceCount() const;
    std::uint64_t sliceStart(std::uint64_t k) const { return start + k * sliceUs; }
};

// Where reading slices stopped.
struct SliceRun {
    std::uint64_t position = 0;  // the reader's position after the last read
    bool ended = false;          // the reader said it was at its end, or made no progress
};

// A reader with the trigger callback of a timeline build registered for as
// long as this object lives (unregistered on every path, also when a read
// throws, so that no later read reaches the triggers list).
class TimelineSliceReader {
public:
    explicit TimelineSliceReader(quorvel::EvFileReader& reader);
    ~TimelineSliceReader();
    TimelineSliceReader(const TimelineSliceReader&) = delete;
    TimelineSliceReader& operator=(const TimelineSliceReader&) = delete;

    quorvel::EvFileReader& reader() { return reader_; }

    // Reads slices from the reader's position while it is before `until`
    // (at most `slicing.end`), appending to `out` each slice's polarity-1
    // triggers and then its entry. `check` is called before every read (it
    // throws to give up). The reads are those of a build of the whole span:
    // each asks for one slice, cut at the span's end, not at `until`.
    SliceRun read(const TimelineSlicing& slicing, std::uint64_t until, const std::function<void()>& check,
                  std::vector<TimelineEntry>& out);

    // Unregisters the callback now (a failure here propagates).
    void finish();

private:
    // The number of events of the next `durationUs`, the reader moved on.
    std::uint64_t readSlice(std::uint64_t durationUs);

    quorvel::EvFileReader& reader_;
    quorvel::EvFileSpanAccess* const counter_;  // the same reader, when it counts slices
    // Filled synchronously inside readNext on the reading thread.
    std::vector<quorvel::TriggerRecord> triggers_;
    int callbackId_ = 0;
    bool registered_ = false;
};

}  // namespace quorvel_native
