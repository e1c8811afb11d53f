// What both platforms' scratch files share (temporary_file_posix.cpp,
// temporary_file_windows.cpp create them).
#include "platform/temporary_file.h"

#include <filesystem>
#include <system_error>

namespace quorvel {

std::string TemporaryFile::folderFor(const std::string& directory, std::string& error) {
    if (!directory.empty()) return directory;
    // The error_code overload reports a missing temporary folder through `error` instead of
    // throwing; create() takes the empty result as failure.
    std::error_code failure;
    const auto folder = std::filesystem::temp_directory_path(failure);
    if (failure) {
        error = "no temporary folder: " + failure.message();
        return {};
    }
    return folder.string();
}

bool TemporaryFile::append(const void* data, std::size_t size) {
    std::string reason;
    if (!file_->writeAt(size_, data, size, reason)) {
        error_ = "cannot write the temporary file " + path_ + ": " + reason;
        return false;
    }
    // Moves only after a complete write, so a failed append leaves size_ unchanged and readAt()
    // stays bounded by the bytes appended successfully.
    size_ += size;
    return true;
}

}  // namespace quorvel
