/*
 * Opens a path for reading in steps that each may refuse it: the kind of the path, the open
 * itself, then the kind of what was opened. The size and times are taken from the open handle, not
 * from the path, so they describe the very file that will be read. The size recorded here becomes
 * the `end` of every later read, so bytes appended afterwards are not seen.
 */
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
    // OsFile owns the handle from here on, so every early return below closes it. The share flags
    // let other processes write, rename or delete the file meanwhile.
    auto file = std::make_unique<OsFile>(CreateFileA(path.c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Reserved names such as NUL pass pathKind and are refused here, not being disk files.
    if (!file->isOpen() || GetFileType(file->native()) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file->native(), &info)) return {};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->native(), &size) || size.QuadPart < 0) return {};
    const auto wide = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.file = wide(info.nFileIndexHigh, info.nFileIndexLow);
    identity.size = static_cast<std::uint64_t>(size.QuadPart);
    identity.modified = wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    // This is the creation time, as the structure carries no time of last change.
    identity.changed = wide(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
    return std::make_unique<RandomAccessFile>(std::move(file), identity);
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
    // A negative size must be refused before the cast to unsigned below would make it huge.
    if (::fstat(file->native(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return {};
    // One number per time, so that identities compare simply: 2 s and 5 ns give 2000000005.
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified = nanoseconds(info.st_mtim);
    // The status change time also moves on a chmod, and it still tells of a rewrite whose
    // modification time was set back.
    identity.changed = nanoseconds(info.st_ctim);
    return std::make_unique<RandomAccessFile>(std::move(file), identity);
}

#endif

}  // namespace quorvel
