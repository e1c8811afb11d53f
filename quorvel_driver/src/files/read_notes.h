// Counting what a reader met into its statistics (quorvel/file_report.h),
// for readers that keep their own FileReadStatistics.
#pragma once

#include <algorithm>
#include <cstddef>

#include "quorvel/file_report.h"

namespace quorvel {

// Adds `note` to the total of its kind and keeps it while fewer than
// kMostNotesPerKind notes of that kind are kept.
inline void addReadNote(FileReadStatistics& statistics, const FileReadNote& note) {
    using Kind = FileReadNote::Kind;
    switch (note.kind) {
        case Kind::DamagedData: statistics.damagedBytes += note.amount; break;
        case Kind::SkippedPacket: statistics.skippedPackets += note.amount; break;
        case Kind::DroppedEvents: statistics.droppedEvents += note.amount; break;
        case Kind::ForwardJump: ++statistics.forwardJumps; break;
        case Kind::SequenceGap: statistics.sequenceGaps += note.amount; break;
        case Kind::Truncated: statistics.truncated = true; break;
    }
    const auto kept = static_cast<std::size_t>(std::count_if(
        statistics.notes.begin(), statistics.notes.end(), [&note](const FileReadNote& n) { return n.kind == note.kind; }));
    if (kept < FileReadStatistics::kMostNotesPerKind) statistics.notes.push_back(note);
}

// Adds the totals and notes of `found` to `statistics`, keeping at most
// kMostNotesPerKind notes per kind; the sorted copy is either's.
inline void addReadStatistics(FileReadStatistics& statistics, const FileReadStatistics& found) {
    statistics.damagedBytes += found.damagedBytes;
    statistics.skippedPackets += found.skippedPackets;
    statistics.droppedEvents += found.droppedEvents;
    statistics.forwardJumps += found.forwardJumps;
    statistics.sequenceGaps += found.sequenceGaps;
    statistics.truncated = statistics.truncated || found.truncated;
    statistics.sortedCopy = statistics.sortedCopy || found.sortedCopy;
    for (const FileReadNote& note : found.notes) {
        const auto kept = static_cast<std::size_t>(std::count_if(statistics.notes.begin(), statistics.notes.end(),
                                                                 [&note](const FileReadNote& n) { return n.kind == note.kind; }));
        if (kept < FileReadStatistics::kMostNotesPerKind) statistics.notes.push_back(note);
    }
}

}  // namespace quorvel
