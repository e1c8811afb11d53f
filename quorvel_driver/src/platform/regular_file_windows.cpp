// Regular files on Windows (see regular_file.h). Paths are narrow strings
// in the system's ANSI code page, opened with the narrow functions.
#include "platform/regular_file.h"
#include "platform/regular_file_refusals.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

bool inDeviceNamespace(const std::string& path) {
    return path.size() >= 4 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/') &&
           path[2] == '.' && (path[3] == '\\' || path[3] == '/');
}

std::string systemError(DWORD error) { return std::system_category().message(static_cast<int>(error)); }

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// What an entry with these attributes is when it is no regular file, in
// words that follow its path; empty for a regular file.
std::string kindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return "is a symbolic link or another reparse point, which a recording is never written through";
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder, not a regular file";
    if (attributes & FILE_ATTRIBUTE_DEVICE) return "is a device, not a regular file";
    return {};
}

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() {
        if (isOpen()) CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
};

// The entry at `path` itself (a link is not followed), for its identity.
bool entryAt(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const OwnedHandle entry(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return entry.isOpen() && GetFileInformationByHandle(entry.get(), &info);
}

bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

PathKind pathKind(const std::string& path) {
    if (path.find('\0') != std::string::npos || inDeviceNamespace(path)) return PathKind::Other;
    if (path.empty()) return PathKind::Missing;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return PathKind::Other;
    return PathKind::RegularFile;
}

std::string whyNotARegularFile(const std::string& path) {
    if (path.empty()) return "is empty: no file has that path";
    if (path.find('\0') != std::string::npos) return "holds a NUL byte, which no file's path can";
    if (inDeviceNamespace(path)) return "is in the device namespace, not a regular file";
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return isMissing(error) ? "does not exist" : "cannot be looked at: " + systemError(error);
    }
    // A link is followed here, as every reader follows it: only what it
    // leads to counts.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "is a folder, not a regular file";
    if (attributes & FILE_ATTRIBUTE_DEVICE) return "is a device, not a regular file";
    return {};
}

CreatedFile createRegularFile(const std::string& path) {
    if (path.empty()) return refusedCreation("is empty: no file can be created there");
    if (path.find('\0') != std::string::npos) return refusedCreation("holds a NUL byte, which no file's path can");
    if (inDeviceNamespace(path)) return refusedCreation("is in the device namespace, not a regular file");
    // The entry itself: GetFileAttributes reports a link's own attributes.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && !isMissing(GetLastError())) {
        return refusedCreation("cannot be looked at: " + systemError(GetLastError()));
    }
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (std::string kind = kindOf(attributes); !kind.empty()) return refusedCreation(std::move(kind));
    }
    if (const auto& seam = regularFileCreationSeam().beforeOpen) seam(path);

    // OPEN_ALWAYS, not CREATE_ALWAYS: whatever is opened is checked first
    // and emptied only then. FILE_FLAG_OPEN_REPARSE_POINT opens a link put
    // there since the look above as itself, never what it leads to (nor
    // creates that), and the check below refuses it.
    OwnedHandle handle(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.isOpen()) {
        const DWORD error = GetLastError();
        const DWORD now = GetFileAttributesA(path.c_str());
        if (now != INVALID_FILE_ATTRIBUTES && !kindOf(now).empty()) return refusedCreation(kindOf(now));
        return refusedCreation("cannot be opened for writing: " + systemError(error));
    }
    if (const auto& seam = regularFileCreationSeam().afterOpen) seam(path);

    // A reserved device name ("NUL", "COM1") opens as its device.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) return refusedCreation("is a device, not a regular file");
    BY_HANDLE_FILE_INFORMATION opened;
    if (!GetFileInformationByHandle(handle.get(), &opened)) {
        return refusedCreation("cannot be looked at once open: " + systemError(GetLastError()));
    }
    if (std::string kind = kindOf(opened.dwFileAttributes); !kind.empty()) return refusedCreation(std::move(kind));
    if (opened.nNumberOfLinks != 1) return refusedCreation(otherHardLinks(opened.nNumberOfLinks));
    // The path must still name what was opened (see regular_file_posix.cpp).
    BY_HANDLE_FILE_INFORMATION named;
    if (!entryAt(path, named) || !kindOf(named.dwFileAttributes).empty() || !sameFile(named, opened)) {
        return refusedCreation(kReplacedWhileOpened);
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle.get())) {
        return refusedCreation("cannot be emptied: " + systemError(GetLastError()));
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle.get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) return refusedCreation("cannot be set up for writing");
    handle.release();  // the descriptor owns it now
    CreatedFile out;
    out.file.reset(_fdopen(fd, "wb"));
    if (!out.file) {
        _close(fd);
        return refusedCreation("cannot be set up for writing");
    }
    return out;
}

bool pathStillNames(const std::string& path, std::FILE* file) {
    if (file == nullptr) return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    BY_HANDLE_FILE_INFORMATION open, named;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &open)) return false;
    return entryAt(path, named) && kindOf(named.dwFileAttributes).empty() && sameFile(open, named);
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

}  // namespace quorvel
