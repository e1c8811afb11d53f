// Whether anything exists at a path the caller wrote in UTF-8, asked of the
// file system before any reader is made for it.
#pragma once

#include <string>

namespace quorvel_native {

// True when a file-system entry of any kind (file, directory, the target of
// a link) exists at `utf8Path`; the text is read as UTF-8 on every platform.
// False when the entry or a directory on its path does not exist, or the
// name is invalid (empty, too long, or holding a NUL, which the file system
// would cut short and so test another path than the reader would open).
// Throws std::filesystem::filesystem_error, carrying the platform's own
// message, when the test itself fails for any other reason (no permission to
// look, a loop of links, an I/O error). Any thread.
bool playbackFileExists(const std::string& utf8Path);

}  // namespace quorvel_native
