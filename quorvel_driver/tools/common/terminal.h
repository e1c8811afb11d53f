// What the tools need of the terminal and of the process: whether standard
// error is a terminal (progress lines go there only then), and a request to
// stop (Ctrl-C, or a termination signal), which the long loops poll so that
// they can leave nothing half-made behind.
//
// One implementation per platform: terminal_posix.cpp, terminal_windows.cpp.
#pragma once

namespace quorvel::tools {

bool standardErrorIsTerminal();

// From now on an interrupt (Ctrl-C, SIGTERM, a console close) sets the flag
// that stopRequested() reads instead of ending the process; a second one
// ends it at once.
void catchStopRequests();
bool stopRequested();

}  // namespace quorvel::tools
