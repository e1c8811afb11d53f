// The driver's settings from the process environment.
#pragma once

#include <string>

namespace quorvel {

// The value of the environment variable `name` as it is now (UTF-8), empty
// when it is not set. Read afresh each time: a host may set it after the
// process started (Node does, for process.env).
std::string environmentValue(const char* name);

// How many threads opening a file may use: QUORVEL_OPEN_THREADS when it is
// a whole number from 1 to 256, else the machine's hardware threads (at
// least 1).
unsigned openThreads();

}  // namespace quorvel
