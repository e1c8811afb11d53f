#include "files/random_access_file.h"

#include <algorithm>

#include "files/regular_file.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace quorvel {

#ifdef _WIN32

struct RandomAccessFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path) {
    if (pathKind(path) != PathKind::RegularFile) return {};
    auto handle = std::make_unique<Handle>();
    handle->file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle->file == INVALID_HANDLE_VALUE) return {};
    if (GetFileType(handle->file) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle->file, &info)) return {};
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle->file, &size) || size.QuadPart < 0) return {};
    return std::make_unique<RandomAccessFile>(std::move(handle), static_cast<std::uint64_t>(size.QuadPart));
}

std::size_t RandomAccessFile::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
    std::size_t done = 0;
    while (done < length && offset + done < size_) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((offset + done) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        DWORD got = 0;
        if (!ReadFile(handle_->file, out + done, want, &got, &at) || got == 0) break;
        done += got;
    }
    return done;
}

#else

struct RandomAccessFile::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path) {
    if (pathKind(path) != PathKind::RegularFile) return {};
    auto handle = std::make_unique<Handle>();
    // Non-blocking, so that a FIFO put there since the check cannot make the
    // open wait for a writer; fstat then refuses it. Reads of a regular file
    // ignore the flag.
    handle->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (handle->fd < 0) return {};
    struct stat info {};
    if (::fstat(handle->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return {};
    return std::make_unique<RandomAccessFile>(std::move(handle), static_cast<std::uint64_t>(info.st_size));
}

std::size_t RandomAccessFile::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
    std::size_t done = 0;
    while (done < length && offset + done < size_) {
        const std::size_t want = std::min<std::size_t>(length - done, 1u << 30);
        const ssize_t got = ::pread(handle_->fd, out + done, want, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

#endif

RandomAccessFile::RandomAccessFile(std::unique_ptr<Handle> handle, std::uint64_t size)
    : handle_(std::move(handle)), size_(size) {}

RandomAccessFile::~RandomAccessFile() = default;

}  // namespace quorvel
