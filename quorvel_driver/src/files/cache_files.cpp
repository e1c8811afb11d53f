#include "files/cache_files.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <system_error>

#include "platform/os_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvel::cache_files {
namespace {

namespace fs = std::filesystem;

std::uint64_t processId() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<std::uint64_t>(::getpid());
#endif
}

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

fs::path pathOf(const std::string& utf8) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

#ifdef _WIN32

// Shared for deletion too, so that a writer may rename a new entry over the
// one being read here.
std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path, std::uint64_t mostBytes) {
    OsFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isOpen() || GetFileType(file.native()) != FILE_TYPE_DISK) return std::nullopt;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.native(), &size) || size.QuadPart < 0) return std::nullopt;
    return readWhole(file, static_cast<std::uint64_t>(size.QuadPart), mostBytes);
}

#else

// Non-blocking and checked once open, so that a FIFO named like an entry
// cannot make the open wait for a writer.
std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path, std::uint64_t mostBytes) {
    OsFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.isOpen()) return std::nullopt;
    struct stat info {};
    if (::fstat(file.native(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return std::nullopt;
    return readWhole(file, static_cast<std::uint64_t>(info.st_size), mostBytes);
}

#endif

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
