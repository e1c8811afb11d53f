// The files of the index cache's folder (index_cache.h), named by UTF-8
// paths on every platform: QUORVEL_CACHE_DIR and the system's folders come
// as UTF-8, and on Windows they are opened by their UTF-16 form, so that a
// user name the ANSI code page cannot write still has a cache.
//
// Every operation reports failure instead of throwing: a cache that cannot
// be read or written costs nothing but the cache.
//
// Threads: any thread; other processes may use the same folder at once
// (a file is replaced by renaming a complete one over it, never written in
// place).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {
class OsFile;
}

namespace quorvel::cache_files {

std::filesystem::path pathOf(const std::string& utf8);

// The bytes of the file at `path` when it holds at most `mostBytes`; empty
// when it cannot be read or holds more.
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path, std::uint64_t mostBytes);

// Writes `bytes` as the file `name` of `folder` (made when missing): into a
// temporary file of the folder first, then renamed over `name`, so that a
// reader sees the old file or the new one, whole. False when any step
// failed; no temporary file is left behind then.
bool writeWhole(const std::filesystem::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes);

// The suffix of the temporary files writeWhole makes (their names are the
// final name, this suffix and what tells writers apart).
constexpr const char* kTemporaryMark = ".writing-";

// Sets the file's time of last use (its modification time) to now.
void markUsed(const std::filesystem::path& path);

struct StoredFile {
    std::string name;  // within the folder
    std::uint64_t bytes = 0;
    std::filesystem::file_time_type lastUse;
};

// The regular files directly in `folder` (none when it cannot be listed).
std::vector<StoredFile> listFolder(const std::filesystem::path& folder);

// Removes the file; false when it could not be removed (or was gone).
bool removeFile(const std::filesystem::path& path);

// What each platform gives (cache_files_posix.cpp, cache_files_windows.cpp).
// This process's id, a part of the names no other process's writer takes.
std::uint64_t processId();
// The regular file at `path` opened for reading, with its size in `bytes`;
// empty when it cannot be opened or is no regular file on a disk.
std::unique_ptr<OsFile> openEntry(const std::filesystem::path& path, std::uint64_t& bytes);

}  // namespace quorvel::cache_files
