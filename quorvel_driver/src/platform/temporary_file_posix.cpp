// Scratch files on POSIX systems: unlinked once made (see temporary_file.h).
#include "platform/temporary_file.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace quorvel {

std::unique_ptr<TemporaryFile> TemporaryFile::create(const std::string& directory, std::string& error) {
    const std::string folder = folderFor(directory, error);
    if (folder.empty()) return {};
    std::string path = folder + "/quorvel-sorted-XXXXXX";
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

}  // namespace quorvel
