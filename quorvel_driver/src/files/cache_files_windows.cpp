// The cache's files on Windows, opened by their UTF-16 names (see cache_files.h).
#include "files/cache_files.h"

#include "platform/os_file.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvel::cache_files {

namespace fs = std::filesystem;

std::uint64_t processId() { return GetCurrentProcessId(); }

// Shared for deletion too, so that a writer may rename a new entry over the
// one being read here.
std::unique_ptr<OsFile> openEntry(const fs::path& path, std::uint64_t& bytes) {
    auto file = std::make_unique<OsFile>(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file->isOpen() || GetFileType(file->native()) != FILE_TYPE_DISK) return {};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->native(), &size) || size.QuadPart < 0) return {};
    bytes = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

}  // namespace quorvel::cache_files
