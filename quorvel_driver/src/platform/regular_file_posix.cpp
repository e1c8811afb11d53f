// Regular files on POSIX systems (see regular_file.h).
#include "platform/regular_file.h"
#include "platform/regular_file_refusals.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace quorvel {
namespace {

std::string systemError(int error) { return std::strerror(error); }

// What a non-regular entry is, in words that follow its path.
std::string kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "is a symbolic link, which a recording is never written through";
    if (S_ISDIR(mode)) return "is a folder, not a regular file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
    return "is not a regular file";
}

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Closes a descriptor it owns unless it was let go of.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd) : fd_(fd) {}
    ~OwnedDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

PathKind pathKind(const std::string& path) {
    if (path.find('\0') != std::string::npos) return PathKind::Other;
    if (path.empty()) return PathKind::Missing;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISREG(info.st_mode) ? PathKind::RegularFile : PathKind::Other;
}

std::string whyNotARegularFile(const std::string& path) {
    if (path.empty()) return "is empty: no file has that path";
    if (path.find('\0') != std::string::npos) return "holds a NUL byte, which no file's path can";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "does not exist" : "cannot be looked at: " + systemError(errno);
    }
    return S_ISREG(info.st_mode) ? std::string() : kindOf(info.st_mode);
}

CreatedFile createRegularFile(const std::string& path) {
    if (path.empty()) return refusedCreation("is empty: no file can be created there");
    if (path.find('\0') != std::string::npos) return refusedCreation("holds a NUL byte, which no file's path can");
    // The entry itself, not what a link leads to.
    struct stat before {};
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    if (!existed && errno != ENOENT) return refusedCreation("cannot be looked at: " + systemError(errno));
    if (existed && !S_ISREG(before.st_mode)) return refusedCreation(kindOf(before.st_mode));
    if (existed && before.st_nlink != 1) return refusedCreation(otherHardLinks(before.st_nlink));
    if (const auto& seam = regularFileCreationSeam().beforeOpen) seam(path);

    // No O_TRUNC: whatever is opened is checked first and emptied only
    // then, so a file swapped in meanwhile loses nothing. O_NOFOLLOW
    // refuses a link put there since the look above (dangling or not:
    // O_CREAT never creates through it); O_NONBLOCK keeps a FIFO put there
    // from making the open wait for a reader.
    OwnedDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY, 0666));
    if (fd.get() < 0) {
        const int error = errno;
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) return refusedCreation(kindOf(now.st_mode));
        return refusedCreation("cannot be opened for writing: " + systemError(error));
    }
    if (const auto& seam = regularFileCreationSeam().afterOpen) seam(path);

    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return refusedCreation("cannot be looked at once open: " + systemError(errno));
    if (!S_ISREG(opened.st_mode)) return refusedCreation(kindOf(opened.st_mode));
    if (opened.st_nlink != 1) return refusedCreation(otherHardLinks(opened.st_nlink));
    // The path must still name what was opened: a link or another file
    // renamed over it in between would otherwise get nothing while the
    // file written went elsewhere, or nowhere.
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !sameEntry(now, opened)) {
        return refusedCreation(kReplacedWhileOpened);
    }
    if (opened.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return refusedCreation("cannot be emptied: " + systemError(errno));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return refusedCreation("cannot be set up for writing: " + systemError(errno));
    }
    CreatedFile out;
    out.file.reset(::fdopen(fd.get(), "wb"));
    if (!out.file) return refusedCreation("cannot be set up for writing: " + systemError(errno));
    fd.release();
    return out;
}

bool pathStillNames(const std::string& path, std::FILE* file) {
    struct stat open {}, named {};
    if (file == nullptr || ::fstat(::fileno(file), &open) != 0) return false;
    return ::lstat(path.c_str(), &named) == 0 && S_ISREG(named.st_mode) && sameEntry(open, named);
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace quorvel
