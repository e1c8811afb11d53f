// Regular files only: the readers and the recorder deal with files on disk,
// never with a FIFO, a device, a socket or a directory. Opening a FIFO for
// reading waits for a writer, for ever if none comes, and a device may
// never end; so what a path names is found out first, without opening it,
// and every open checks again what it got (the path may have changed in
// between).
//
// A recording is never written through a link: the path is opened without
// following one, the file opened is checked to be the regular file that
// the path names (same file on disk, one link), and only then emptied, so
// that neither a link nor another file swapped in at any moment loses a
// byte of what it leads to.
//
// One implementation per platform: regular_file_posix.cpp,
// regular_file_windows.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {

enum class PathKind {
    Missing,      // nothing there (or nothing that can be looked at)
    RegularFile,  // a file on disk
    Other,        // a directory, FIFO, device, socket; or a path no file can have (a NUL byte)
};

// What `path` names (bytes as the platform's file functions take them),
// found without opening it, following links. On Windows a path in the
// device namespace ("\\.\") is Other, and so is anything whose attributes
// say directory or device; reserved device names ("NUL") look like files
// until opened, when every open refuses them.
PathKind pathKind(const std::string& path);

// Why `path` names no regular file, in words that follow the path in a
// message ("is a FIFO, not a regular file", "does not exist"); empty when
// it names one. Found the way pathKind finds it.
std::string whyNotARegularFile(const std::string& path);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A file created for writing, or why not.
struct CreatedFile {
    FileHandle file;      // open for writing, in binary, empty; empty when refused
    std::string refusal;  // why it was refused, in words that follow the path ("is a symbolic link, ...")
};

// Creates the regular file at `path`, or empties the one there, for
// writing in binary. Refused, with nothing at the path or behind it
// changed: a link (dangling or not; on Windows any reparse point), a
// folder, a device, a FIFO, a socket, a file with other hard links, and a
// path whose entry changes while it is opened. The refusal names which.
CreatedFile createRegularFile(const std::string& path);

// True while `path` names, without following a link, the very file that
// `file` (from createRegularFile) has open.
bool pathStillNames(const std::string& path, std::FILE* file);

// Moves `file`'s position to byte `offset` (past 2 GiB too, where the
// platform's long is 32 bits). False when the system refuses.
bool seekFile(std::FILE* file, std::uint64_t offset);

// For the tests of createRegularFile: what to do at the two moments when
// another process may change the path (after the look at it and before
// the open; after the open and before the check), so that a swap can be
// put exactly there. Empty, and never set, in the product; set and cleared
// by a test while no other thread creates a file.
struct RegularFileCreationSeam {
    std::function<void(const std::string& path)> beforeOpen;
    std::function<void(const std::string& path)> afterOpen;
};
RegularFileCreationSeam& regularFileCreationSeam();

}  // namespace quorvel
