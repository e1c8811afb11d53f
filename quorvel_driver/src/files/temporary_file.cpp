#include "files/temporary_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvel {
namespace {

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

struct TemporaryFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

std::unique_ptr<TemporaryFile> TemporaryFile::create(const std::string& directory, std::string& error) {
    const std::string folder = folderOf(directory, error);
    if (folder.empty()) return {};
    static std::atomic<unsigned> counter{0};
    auto handle = std::make_unique<Handle>();
    std::string path;
    for (int attempt = 0; attempt < 16 && handle->file == INVALID_HANDLE_VALUE; ++attempt) {
        path = folder + "\\quorvel-sorted-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount64()) + ".tmp";
        handle->file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle->file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (handle->file == INVALID_HANDLE_VALUE) {
        error = "cannot create a temporary file in " + folder + ": " + std::system_category().message(static_cast<int>(GetLastError()));
        return {};
    }
    return std::make_unique<TemporaryFile>(std::move(handle), path);
}

bool TemporaryFile::append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((size_ + done) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>((size_ + done) >> 32);
        DWORD wrote = 0;
        if (!WriteFile(handle_->file, bytes + done, want, &wrote, &at) || wrote == 0) {
            error_ = "cannot write the temporary file " + path_ + ": " + std::system_category().message(static_cast<int>(GetLastError()));
            return false;
        }
        done += wrote;
    }
    size_ += size;
    return true;
}

std::size_t TemporaryFile::readAt(std::uint64_t offset, void* out, std::size_t length) const {
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < length && offset + done < size_) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_->file, bytes + done, want, &got, &at) || got == 0) break;
        done += got;
    }
    return done;
}

#else

struct TemporaryFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

std::unique_ptr<TemporaryFile> TemporaryFile::create(const std::string& directory, std::string& error) {
    const std::string folder = folderOf(directory, error);
    if (folder.empty()) return {};
    std::string path = folder + "/quorvel-sorted-XXXXXX";
    auto handle = std::make_unique<Handle>();
    handle->fd = ::mkstemp(path.data());
    if (handle->fd < 0) {
        error = "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
        return {};
    }
    ::fcntl(handle->fd, F_SETFD, FD_CLOEXEC);
    // Gone from the folder at once: the open descriptor keeps the data, and
    // closing it (or the process ending) frees it.
    ::unlink(path.c_str());
    return std::make_unique<TemporaryFile>(std::move(handle), path);
}

bool TemporaryFile::append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(handle_->fd, bytes + done, std::min<std::size_t>(size - done, 1u << 30),
                                       static_cast<off_t>(size_ + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A file size limit (RLIMIT_FSIZE) gives EFBIG, once SIGXFSZ is ignored.
            error_ = "cannot write the temporary file " + path_ + ": " + (wrote < 0 ? std::strerror(errno) : "nothing written");
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    size_ += size;
    return true;
}

std::size_t TemporaryFile::readAt(std::uint64_t offset, void* out, std::size_t length) const {
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < length && offset + done < size_) {
        const ssize_t got = ::pread(handle_->fd, bytes + done, std::min<std::size_t>(length - done, 1u << 30),
                                    static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

#endif

TemporaryFile::TemporaryFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

TemporaryFile::~TemporaryFile() = default;

}  // namespace quorvel
