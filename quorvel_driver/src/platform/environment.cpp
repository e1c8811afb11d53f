// What both platforms share: the settings built on environmentValue
// (environment_posix.cpp, environment_windows.cpp).
#include "platform/environment.h"

#include "quorvel/open_threads_setting.h"

namespace quorvel {

// The one reading of the setting that a host shares (a header-only unit of
// the public headers), so that the driver and the addon agree.
unsigned openThreads() { return openThreadsSetting().value_or(machineThreads()); }

}  // namespace quorvel
