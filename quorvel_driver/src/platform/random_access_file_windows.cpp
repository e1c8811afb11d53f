// Opening a file for reading on Windows (see random_access_file.h).
#include "platform/random_access_file.h"

#include "platform/regular_file.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvel {

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path) {
    if (pathKind(path) != PathKind::RegularFile) return {};
    // Sharing all three kinds of access lets other processes write, rename or delete the file
    // while it is being read. OsFile owns the handle from here, so each early return below closes
    // it.
    auto file = std::make_unique<OsFile>(CreateFileA(path.c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Asked of the open handle, since the path may name something else by now than when pathKind
    // looked; pipes and consoles are refused.
    if (!file->isOpen() || GetFileType(file->native()) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file->native(), &info)) return {};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->native(), &size) || size.QuadPart < 0) return {};
    // Widened before the shift, as a 32-bit value cannot be shifted by 32: high 1 and low 2 give
    // 0x100000002.
    const auto wide = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.file = wide(info.nFileIndexHigh, info.nFileIndexLow);
    // This size becomes the `end` of each later readAt, so bytes appended afterwards are not read.
    identity.size = static_cast<std::uint64_t>(size.QuadPart);
    identity.modified = wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime);
    identity.changed = wide(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime);
    return std::make_unique<RandomAccessFile>(std::move(file), identity);
}

}  // namespace quorvel
