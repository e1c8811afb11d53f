// The process environment on POSIX systems (see environment.h).
#include "platform/environment.h"

#include <cstdlib>

namespace quorvel {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace quorvel
