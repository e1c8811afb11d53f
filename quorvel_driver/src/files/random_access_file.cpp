#include "files/random_access_file.h"

#include "files/regular_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace quorvel {

#ifdef _WIN32

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path) {
    if (pathKind(path) != PathKind::RegularFile) return {};
    auto file = std::make_unique<OsFile>(CreateFileA(path.c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file->isOpen() || GetFileType(file->native()) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file->native(), &info)) return {};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->native(), &size) || size.QuadPart < 0) return {};
    return std::make_unique<RandomAccessFile>(std::move(file), static_cast<std::uint64_t>(size.QuadPart));
}

#else

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path) {
    if (pathKind(path) != PathKind::RegularFile) return {};
    // Non-blocking, so that a FIFO put there since the check cannot make the
    // open wait for a writer; fstat then refuses it. Reads of a regular file
    // ignore the flag.
    auto file = std::make_unique<OsFile>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file->isOpen()) return {};
    struct stat info {};
    if (::fstat(file->native(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return {};
    return std::make_unique<RandomAccessFile>(std::move(file), static_cast<std::uint64_t>(info.st_size));
}

#endif

}  // namespace quorvel
