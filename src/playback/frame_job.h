#pragma once

#include <cstdint>

namespace quorvel_native {

// A frame that a command asked for (a seek, a step, "stop", the first frame
// of a file): the window of the file it shows and what it does once shown.
// Worked out under the playback mutex, drawn without it, and shown only if
// no later request or file has superseded it (`ticket`).
struct PlaybackFrameJob {
    std::uint64_t fromUs = 0;            // clamped to the file
    std::uint64_t lengthUs = 0;          // limited to what is left of the file
    std::uint64_t frameTimestampUs = 0;  // clamped to the file
    std::uint64_t cursorAfterUs = 0;     // clamped to the file
    std::uint64_t ticket = 0;            // the session's renderCount when requested
};

}  // namespace quorvel_native
