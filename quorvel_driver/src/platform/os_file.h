// OsFile: an open file of the platform (a descriptor on POSIX, a HANDLE on
// Windows: os_file_posix.cpp, os_file_windows.cpp), closed when it goes,
// with positioned reads and writes that go on until they are done. What the event files being read
// and the readers' scratch files share; each opens its own way
// (random_access_file.cpp, temporary_file.cpp).
//
// Threads: reads name their offset, so several threads may read at once;
// writes from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

class OsFile {
public:
#ifdef _WIN32
    using Native = void*;  // a HANDLE
#else
    using Native = int;
#endif
    // Takes `native` over; a failed open (-1, INVALID_HANDLE_VALUE) is not open.
    explicit OsFile(Native native) : native_(native) {}
    ~OsFile();
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    bool isOpen() const;
    Native native() const { return native_; }

    // Reads up to `length` bytes at `offset`, never at or past `end`.
    // Returns the number read: fewer at `end` or on a read error.
    std::size_t readAt(std::uint64_t offset, void* out, std::size_t length, std::uint64_t end) const;

    // Writes the `length` bytes at `offset`. False when they could not all
    // be written, with the system's reason in `error`.
    bool writeAt(std::uint64_t offset, const void* data, std::size_t length, std::string& error) const;

private:
    // The most one call moves: the platforms take at most this at a time.
    static constexpr std::size_t kMostPerCall = std::size_t{1} << 30;

    const Native native_;
};

// The system's message for the error of the latest failed call.
std::string lastSystemError();

}  // namespace quorvel
