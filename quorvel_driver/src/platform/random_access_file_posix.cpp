// Opening a file for reading on POSIX systems (see random_access_file.h).
#include "platform/random_access_file.h"

#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace quorvel {

std::unique_ptr<RandomAccessFile> RandomAccessFile::open(const std::string& path) {
    if (pathKind(path) != PathKind::RegularFile) return {};
    // Non-blocking, so that a FIFO put there since the check cannot make the
    // open wait for a writer; fstat then refuses it. Reads of a regular file
    // ignore the flag.
    auto file = std::make_unique<OsFile>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file->isOpen()) return {};
    struct stat info {};
    if (::fstat(file->native(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return {};
    const auto nanoseconds = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified = nanoseconds(info.st_mtim);
    identity.changed = nanoseconds(info.st_ctim);
    return std::make_unique<RandomAccessFile>(std::move(file), identity);
}

}  // namespace quorvel
