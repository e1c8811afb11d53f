// The timeline of a file kept beside the driver's index of it, where the
// driver offers that (quorvel/file_attachments.h, found at run time through
// the reader; with any other driver nothing is kept and every open builds
// the timeline as always): opening the same file again, in this process or
// a later one, takes it instead of reading the whole file once more. The
// driver gives it back only for the very same file, unchanged.
//
// What is kept names the build it came from: the slicing (start, end,
// slice length) and the event count and sensor the reader reported. A kept
// timeline is taken only when all of those are this open's, and when its
// bytes are whole; it is then, entry for entry, the one the build made.
//
// Called on the JavaScript thread with the playback mutex held, as the
// build is; the driver may read or write its cache folder meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "playback/timeline_entry.h"
#include "playback/timeline_slices.h"
#include "quorvel/file_reader.h"

namespace quorvel_native {

// What the session's reader reported of the file.
struct KeptTimelineFacts {
    TimelineSlicing slicing;
    std::uint64_t eventCount = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

// The timeline kept for the reader's file, when one is kept for these
// facts; empty otherwise (also when the driver keeps nothing).
std::optional<std::vector<TimelineEntry>> keptTimeline(quorvel::EvFileReader& reader, const KeptTimelineFacts& facts);

// Keeps `timeline`, built for these facts, for the reader's file where the
// driver offers that; does nothing otherwise, and a failure to keep it
// changes nothing else.
void keepTimeline(quorvel::EvFileReader& reader, const KeptTimelineFacts& facts,
                  const std::vector<TimelineEntry>& timeline);

// The bytes a timeline is kept as, and the timeline they hold for `facts`
// (empty when they are not a whole timeline of these facts).
std::vector<std::uint8_t> timelineBytes(const KeptTimelineFacts& facts, const std::vector<TimelineEntry>& timeline);
std::optional<std::vector<TimelineEntry>> timelineFromBytes(const std::vector<std::uint8_t>& bytes,
                                                            const KeptTimelineFacts& facts);

}  // namespace quorvel_native
