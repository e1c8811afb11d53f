// The refusals that both platforms' createRegularFile give, in the same
// words (regular_file_posix.cpp, regular_file_windows.cpp); each follows
// the path in a message.
#pragma once

#include <cstdint>
#include <string>

#include "platform/regular_file.h"

namespace quorvel {

// The entry changed between its look and its check (renamed over, removed).
inline constexpr const char* kReplacedWhileOpened =
    "was replaced while it was being opened (by a link or another file); nothing was written";

// A creation refused for `why`.
CreatedFile refusedCreation(std::string why);

// A regular file of `links` links (not 1): writing it would change another
// name's file too; none means it was replaced meanwhile.
std::string otherHardLinks(std::uint64_t links);

}  // namespace quorvel
