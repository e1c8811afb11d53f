#include "playback/open_threads.h"

#include "quorvel/open_threads_setting.h"

namespace quorvel_native {

// The driver reads the same setting through the same unit, so that a file
// opened for playback and one opened by the driver itself agree.
std::optional<unsigned> openThreadsSetting() { return quorvel::openThreadsSetting(); }

unsigned machineThreads() { return quorvel::machineThreads(); }

}  // namespace quorvel_native
