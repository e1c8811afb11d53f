// OsFile over a POSIX descriptor (see os_file.h).
#include "platform/os_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quorvel {

OsFile::~OsFile() {
    if (isOpen()) ::close(native_);
}

// 0 is a valid descriptor; a failed open gives -1.
bool OsFile::isOpen() const { return native_ >= 0; }

// errno holds the latest failure, so this has to run before another call can overwrite it.
std::string lastSystemError() { return std::strerror(errno); }

std::size_t OsFile::readAt(std::uint64_t offset, void* out, std::size_t length, std::uint64_t end) const {
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < length && offset + done < end) {
        // With offset 90, length 50 and end 100 this asks for 10 bytes. The loop condition has
        // already shown offset + done to be below `end`, so the unsigned subtraction cannot wrap.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>({length - done, kMostPerCall, end - offset - done}));
        const ssize_t got = ::pread(native_, bytes + done, want, static_cast<off_t>(offset + done));
        // A signal came before a byte was moved: the same range is tried again.
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the file, which comes before `end` if the file has shrunk.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool OsFile::writeAt(std::uint64_t offset, const void* data, std::size_t length, std::string& error) const {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t wrote = ::pwrite(native_, bytes + done, std::min(length - done, kMostPerCall), static_cast<off_t>(offset + done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A limit on file sizes (RLIMIT_FSIZE) gives EFBIG, once SIGXFSZ is ignored.
            error = wrote < 0 ? lastSystemError() : "nothing written";
            return false;
        }
        // pwrite may take fewer bytes than asked; the next turn goes on after them.
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace quorvel
