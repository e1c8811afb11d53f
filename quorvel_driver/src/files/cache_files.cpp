// What both platforms share (cache_files_posix.cpp and
// cache_files_windows.cpp open and read the files).
#include "files/cache_files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>

#include "platform/os_file.h"

namespace quorvel::cache_files {
namespace {

namespace fs = std::filesystem;

// A name no other writer uses at the same time: this process, a count of
// its writes, and the clock (a process id may be reused after a crash).
std::string temporaryName(const std::string& name) {
    static std::atomic<std::uint64_t> writes{0};
    const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return name + kTemporaryMark + std::to_string(processId()) + "-" + std::to_string(writes.fetch_add(1)) + "-" +
           std::to_string(ticks);
}

// The `size` bytes of `file`, when they are at most `mostBytes` and all of
// them can be read.
std::optional<std::vector<std::uint8_t>> readWhole(const OsFile& file, std::uint64_t size, std::uint64_t mostBytes) {
    if (size > mostBytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (file.readAt(0, bytes.data(), bytes.size(), size) != bytes.size()) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path, std::uint64_t mostBytes) {
    std::uint64_t bytes = 0;
    const auto file = openEntry(path, bytes);
    if (!file) return std::nullopt;
    return readWhole(*file, bytes, mostBytes);
}

fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

bool writeWhole(const fs::path& folder, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::error_code failure;
    fs::create_directories(folder, failure);
    if (failure || !fs::is_directory(folder, failure)) return false;
    const fs::path temporary = folder / pathOf(temporaryName(name));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (out) out.close();
        if (!out) {
            // A full disk, a file size limit, a folder that takes no files.
            fs::remove(temporary, failure);
            return false;
        }
    }
    fs::rename(temporary, folder / pathOf(name), failure);
    if (failure) {
        fs::remove(temporary, failure);
        return false;
    }
    return true;
}

void markUsed(const fs::path& path) {
    std::error_code failure;
    fs::last_write_time(path, fs::file_time_type::clock::now(), failure);
}

std::vector<StoredFile> listFolder(const fs::path& folder) {
    std::vector<StoredFile> files;
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    if (failure) return files;
    for (const fs::directory_iterator end; it != end; it.increment(failure)) {
        if (failure) break;
        std::error_code entryFailure;
        if (!it->is_regular_file(entryFailure)) continue;
        StoredFile file;
        const std::u8string name = it->path().filename().u8string();
        file.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
        file.bytes = it->file_size(entryFailure);
        file.lastUse = it->last_write_time(entryFailure);
        // Gone meanwhile (another process evicted it): not counted.
        if (!entryFailure) files.push_back(std::move(file));
    }
    return files;
}

bool removeFile(const fs::path& path) {
    std::error_code failure;
    return fs::remove(path, failure);
}

}  // namespace quorvel::cache_files
