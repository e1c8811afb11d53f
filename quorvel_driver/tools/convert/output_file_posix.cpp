#include "convert/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace quorvel::tools {

unsigned long processId() { return static_cast<unsigned long>(::getpid()); }

bool claimName(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool moveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string& why) {
    if (replace) {
        if (std::rename(from.c_str(), to.c_str()) == 0) return true;
        why = std::strerror(errno);
        return false;
    }
    // A hard link fails on anything at the name, a dangling link included,
    // and then the partial name goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) {
        why = "something is at that name now";
        return false;
    }
    // A file system without hard links: take the name by creating it, then
    // put the file over the empty one that stands for it.
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == EXDEV) {
        std::FILE* claim = std::fopen(to.c_str(), "wx");
        if (claim == nullptr) {
            why = errno == EEXIST ? "something is at that name now" : std::strerror(errno);
            return false;
        }
        std::fclose(claim);
        if (std::rename(from.c_str(), to.c_str()) == 0) return true;
        why = std::strerror(errno);
        ::unlink(to.c_str());
        return false;
    }
    why = std::strerror(errno);
    return false;
}

}  // namespace quorvel::tools
