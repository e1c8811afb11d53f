#pragma once

#include "quorvel/export.h"

namespace quorvel {

// The driver library's version, reported as the cameras' firmware version.
QUORVEL_API const char* driverVersion();

}  // namespace quorvel
