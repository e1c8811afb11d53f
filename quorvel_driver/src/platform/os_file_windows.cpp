// OsFile over a Windows HANDLE (see os_file.h).
#include "platform/os_file.h"

#include <algorithm>
#include <system_error>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quorvel {

OsFile::~OsFile() {
    if (isOpen()) CloseHandle(native_);
}

// CreateFile reports failure as INVALID_HANDLE_VALUE, not null; both count as not open, so the
// destructor closes neither.
bool OsFile::isOpen() const { return native_ != INVALID_HANDLE_VALUE && native_ != nullptr; }

// The error code is kept per thread and later calls may replace it, so ask right after the
// failure.
std::string lastSystemError() { return std::system_category().message(static_cast<int>(GetLastError())); }

namespace {

// The offset travels as two 32-bit halves: 0x100000005 becomes OffsetHigh 1 and Offset 5. The
// other fields stay zero, so no event is attached.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return where;
}

}  // namespace

std::size_t OsFile::readAt(std::uint64_t offset, void* out, std::size_t length, std::uint64_t end) const {
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < length && offset + done < end) {
        // The cast to a 32-bit DWORD loses nothing, because kMostPerCall is 2^30.
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>({length - done, kMostPerCall, end - offset - done}));
        OVERLAPPED where = at(offset + done);
        DWORD got = 0;
        // Reading at the end of the file with an OVERLAPPED may fail instead of giving 0 bytes;
        // both end the loop with a short count.
        if (!ReadFile(native_, bytes + done, want, &got, &where) || got == 0) break;
        done += got;
    }
    return done;
}

bool OsFile::writeAt(std::uint64_t offset, const void* data, std::size_t length, std::string& error) const {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < length) {
        const DWORD want = static_cast<DWORD>(std::min(length - done, kMostPerCall));
        OVERLAPPED where = at(offset + done);
        DWORD wrote = 0;
        if (!WriteFile(native_, bytes + done, want, &wrote, &where) || wrote == 0) {
            error = lastSystemError();
            return false;
        }
        done += wrote;
    }
    return true;
}

}  // namespace quorvel
