/*
 * Creates scratch files and appends to them. Each version of create() settles the folder first,
 * then opens a file under an unused name and arranges for the system to remove it. append() writes
 * at size_, the running end of the file, which readAt() passes along with its reads.
 */
#include "files/temporary_file.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

// An empty result means failure, with the reason already in `error`; create() tests for just that.
std::string folderOf(const std::string& directory, std::string& error) {
    if (!directory.empty()) return directory;
    std::error_code failure;
    const auto folder = std::filesystem::temp_directory_path(failure);
    if (failure) {
        error = "no temporary folder: " + failure.message();
        return {};
    }
    return folder.string();
}

}  // namespace

#ifdef _WIN32

std::unique_ptr<TemporaryFile> TemporaryFile::create(const std::string& directory, std::string& error) {
    const std::string folder = folderOf(directory, error);
    if (folder.empty()) return {};
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The counter separates files made by threads of one process, the process id those of
        // different processes.
        const std::string path = folder + "\\quorvel-sorted-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount64()) + ".tmp";
        // Deleted by the system when the handle closes, whatever ends the process.
        auto file = std::make_unique<OsFile>(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (file->isOpen()) return std::make_unique<TemporaryFile>(std::move(file), path);
        // Only a name already taken is worth another try; any other error would just repeat.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    error = "cannot create a temporary file in " + folder + ": " + lastSystemError();
    return {};
}

#else

std::unique_ptr<TemporaryFile> TemporaryFile::create(const std::string& directory, std::string& error) {
    const std::string folder = folderOf(directory, error);
    if (folder.empty()) return {};
    std::string path = folder + "/quorvel-sorted-XXXXXX";
    // mkstemp writes the chosen name over the X's, so `path` must be writable and afterwards holds
    // the real name.
    auto file = std::make_unique<OsFile>(::mkstemp(path.data()));
    if (!file->isOpen()) {
        error = "cannot create a temporary file in " + folder + ": " + lastSystemError();
        return {};
    }
    ::fcntl(file->native(), F_SETFD, FD_CLOEXEC);
    // Gone from the folder at once: the open descriptor keeps the data, and
    // closing it (or the process ending) frees it.
    ::unlink(path.c_str());
    return std::make_unique<TemporaryFile>(std::move(file), path);
}

#endif

bool TemporaryFile::append(const void* data, std::size_t size) {
    std::string reason;
    if (!file_->writeAt(size_, data, size, reason)) {
        error_ = "cannot write the temporary file " + path_ + ": " + reason;
        return false;
    }
    // Moved only after a complete write: bytes of a failed one stay outside the size.
    size_ += size;
    return true;
}

}  // namespace quorvel
