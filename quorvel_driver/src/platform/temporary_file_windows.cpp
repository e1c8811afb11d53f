// Scratch files on Windows: made delete-on-close (see temporary_file.h).
#include "platform/temporary_file.h"

#include <atomic>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvel {

std::unique_ptr<TemporaryFile> TemporaryFile::create(const std::string& directory, std::string& error) {
    const std::string folder = folderFor(directory, error);
    if (folder.empty()) return {};
    // Shared by all threads of the process: two simultaneous calls draw different numbers, such as
    // 0 and 1, and so get different names.
    static std::atomic<unsigned> counter{0};
    // CREATE_NEW fails on a name already taken instead of opening that file, which delete-on-close
    // would then remove. Each retry draws a new counter value, so up to 16 different names are
    // tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path = folder + "\\quorvel-sorted-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + "-" + std::to_string(GetTickCount64()) + ".tmp";
        // Deleted by the system when the handle closes, whatever ends the process.
        auto file = std::make_unique<OsFile>(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (file->isOpen()) return std::make_unique<TemporaryFile>(std::move(file), path);
        // Only a name collision is worth another name; any other error ends the loop at once.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    error = "cannot create a temporary file in " + folder + ": " + lastSystemError();
    return {};
}

}  // namespace quorvel
