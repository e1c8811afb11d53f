// Where quorvel-convert writes: a file of its own beside the final name,
// put at that name only once it is whole, so that no partial output ever
// lies under the final name, not even when the process is killed (the
// partial file then stays beside it, under a name that says so).
//
// One implementation per platform: output_file_posix.cpp,
// output_file_windows.cpp.
#pragma once

#include <string>

namespace quorvel::tools {

// A name in the output's folder that nothing has: ".NAME.<process>.partial"
// (with a number added when that is taken).
std::string partialNameBeside(const std::string& output);

// This process's id, for the partial name.
unsigned long processId();

// Creates an empty file at `path` when nothing is there (never through a
// link), so that the name is taken; false when it cannot.
bool claimName(const std::string& path);

// Puts the file `from` at the name `to`, in one step. Without `replace`,
// never over anything at `to` (the step fails instead, and `why` says so);
// with it, over a file there. False, with the reason in `why`, when it
// cannot be done.
bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& why);

}  // namespace quorvel::tools
