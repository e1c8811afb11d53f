/*
 * Gives the driver's version as a literal that callers never free.
 */
#include "quorvel/version.h"

namespace quorvel {

const char* driverVersion() { return "1.0.0"; }

}  // namespace quorvel
