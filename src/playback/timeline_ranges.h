// The timeline built on several threads: the span is cut into contiguous
// ranges of whole slices, each read by a thread with a reader of its own
// (the calling thread reads with the session's), with exactly the calls a
// sequential build makes from that range's start; the pieces are joined in
// order.
//
// The result equals the sequential build's only when a reader's reads
// depend on its position alone, and each range begins where the sequential
// build's reads would have brought it. So a range counts only when the
// reader stood exactly at its start after the seek and its reads ended
// exactly at the next range's start (the span's end for the last range),
// but for the last range without the reader saying it was at its end.
// Anything else (a reader that moves by
// other steps, stops early, fails, or another reader that describes the file
// otherwise) gives no result, and the caller builds the timeline
// sequentially, which gives today's result or today's error.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "playback/open_stop.h"
#include "playback/timeline_entry.h"
#include "playback/timeline_slices.h"
#include "quorvel/file_reader.h"

namespace quorvel_native {

// What the readers of the other threads must say of the file to be used:
// what the session's reader said.
struct TimelineFileFacts {
    std::string driverPath;  // as createFileReader takes it
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t eventCount = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// How many ranges a span of `slices` slices is cut into for `threads`
// threads: none worth the threads (0 or 1) when it is short.
std::size_t timelineRangeCount(std::uint64_t slices, unsigned threads);

// The timeline read on up to `threads` threads from `ranges` ranges
// (timelineRangeCount). Empty when the pieces cannot be trusted to equal the
// sequential build (see above). Throws only the stop's cancellation; the
// reader is left anywhere.
std::optional<std::vector<TimelineEntry>> buildTimelineInRanges(quorvel::EvFileReader& reader,
                                                                const TimelineFileFacts& file,
                                                                const TimelineSlicing& slicing, std::size_t ranges,
                                                                unsigned threads, PlaybackOpenStop& stop);

}  // namespace quorvel_native
