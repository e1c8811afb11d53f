// The cache's files on POSIX systems (see cache_files.h).
#include "files/cache_files.h"

#include "platform/os_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::cache_files {

namespace fs = std::filesystem;

std::uint64_t processId() { return static_cast<std::uint64_t>(::getpid()); }

// Non-blocking and checked once open, so that a FIFO named like an entry
// cannot make the open wait for a writer.
std::unique_ptr<OsFile> openEntry(const fs::path& path, std::uint64_t& bytes) {
    auto file = std::make_unique<OsFile>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file->isOpen()) return {};
    struct stat info {};
    if (::fstat(file->native(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return {};
    bytes = static_cast<std::uint64_t>(info.st_size);
    return file;
}

}  // namespace quorvel::cache_files
