// Regular files only: the readers and the recorder deal with files on disk,
// never with a FIFO, a device, a socket or a directory. Opening a FIFO for
// reading waits for a writer, for ever if none comes, and a device may
// never end; so what a path names is found out first, without opening it,
// and every open checks again what it got (the path may have changed in
// between).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace quorvel {

enum class PathKind {
    Missing,      // nothing there (or nothing that can be looked at)
    RegularFile,  // a file on disk
    Other,        // a directory, FIFO, device, socket; or a path no file can have (a NUL byte)
};

// What `path` names (bytes as the platform's file functions take them),
// found without opening it. On Windows a path in the device namespace
// ("\\.\") is Other, and so is anything whose attributes say directory or
// device; reserved device names ("NUL") look like files until opened, when
// every open refuses them.
PathKind pathKind(const std::string& path);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Creates or truncates the regular file at `path` for writing, in binary.
// Empty when the path names anything else, or the file cannot be created.
FileHandle createRegularFile(const std::string& path);

}  // namespace quorvel
