// How many threads opening a playback file may use to build its timeline.
// The module's one setting from the environment: QUORVEL_OPEN_THREADS, a
// whole number from 1 to 256 (1: the timeline is built on the calling
// thread alone, as the one sequential pass it always was). Read at each
// open, so that a host may change it while running.
#pragma once

#include <optional>

namespace quorvel_native {

// The setting when it holds such a number; empty when it is not set or
// holds anything else (the machine then decides).
std::optional<unsigned> openThreadsSetting();

// The machine's hardware threads, at least 1.
unsigned machineThreads();

}  // namespace quorvel_native
