// utf8ToAnsiPath: a path as the caller wrote it (UTF-8) made into the byte
// string that the driver's file functions take. On Windows that is the
// system's ANSI code page; elsewhere the file functions take UTF-8 and the
// path passes unchanged. Never fails: text that cannot be converted is
// returned as it came.
#pragma once

#include <string>

namespace quorvel_native {

std::string utf8ToAnsiPath(const std::string& text);

}  // namespace quorvel_native
