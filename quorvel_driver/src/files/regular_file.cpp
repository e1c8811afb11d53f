/*
 * Classifies paths without opening them and creates files for writing on top of that check.
 * Creation asks pathKind first, opens, then examines the open file itself, since the path may name
 * something else by then. Each refusal after the open closes what was opened.
 */
#include "files/regular_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace quorvel {

#ifdef _WIN32

namespace {

// Either slash counts, so "//./COM1" matches as "\\.\COM1" does, while "\\server\x" fails at the
// third character.
bool inDeviceNamespace(const std::string& path) {
    return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
           path[2] == '.' && (path[3] == '\\' || path[3] == '/');
}

}  // namespace

PathKind pathKind(const std::string& path) {
    // c_str() would end at an embedded NUL, and a different, shorter path would be looked at.
    if (path.find('\0') != std::string::npos || inDeviceNamespace(path)) return PathKind::Other;
    if (path.empty()) return PathKind::Missing;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return PathKind::Other;
    return PathKind::RegularFile;
}

FileHandle createRegularFile(const std::string& path) {
    // Missing passes, since the file is about to be created.
    if (pathKind(path) == PathKind::Other) return {};
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) return {};
    // The handle is only borrowed: the stream still owns it and closes it.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get())));
    if (GetFileType(handle) != FILE_TYPE_DISK) return {};
    return file;
}

#else

PathKind pathKind(const std::string& path) {
    if (path.find('\0') != std::string::npos) return PathKind::Other;
    if (path.empty()) return PathKind::Missing;
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts as one and a dangling link
    // as Missing.
    if (::stat(path.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISREG(info.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

FileHandle createRegularFile(const std::string& path) {
    if (pathKind(path) == PathKind::Other) return {};
    // Non-blocking, so that a FIFO put there since the check cannot make the
    // open wait for a reader; then refused for not being a regular file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return {};
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a whole, so O_NONBLOCK is cleared from those just read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return {};
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it is still ours
    // to close.
    FileHandle file(::fdopen(fd, "wb"));
    if (!file) ::close(fd);
    return file;
}

#endif

}  // namespace quorvel
