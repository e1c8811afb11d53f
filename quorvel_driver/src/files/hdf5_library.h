// The one libhdf5 of the process, as the HDF5 reader uses it.
//
// Debian's libhdf5 is the serial build, which is not thread-safe: every
// call into it, from any reader on any thread, is made with the lock of
// lockLibrary() held. The lock is recursive, so that a handle may be closed
// (which calls the library too) while it is held. What that costs: readers
// of HDF5 files on several threads (the timeline's, the opening pass's)
// take turns for every read of the library, decompression included; only
// what they do with the values read runs side by side.
//
// The library never prints: its automatic error printing is off from the
// first lock on, and a failed call's reason is taken from the error stack
// (errorText) instead.
//
// Threads: any thread, with the lock held where a function says so.
#pragma once

#include <hdf5.h>

#include <mutex>
#include <string>
#include <utility>

namespace quorvel::hdf5 {

// Held around every call into libhdf5. The first one also sets the library
// up: error printing off, and the LZF filter's plugin made loadable, or
// where there are no plugins the driver's own filters registered (see
// hdf5_library.cpp, hdf5_filters.h).
std::unique_lock<std::recursive_mutex> lockLibrary();

// An HDF5 identifier (a file, group, dataset, dataspace, datatype, attribute
// or property list), closed by its kind's close function, under the lock,
// when it goes. Invalid (negative) ids are held too, and closed never.
class Id {
public:
    Id() = default;
    explicit Id(hid_t id) : id_(id) {}
    ~Id() { reset(); }
    Id(Id&& other) noexcept : id_(std::exchange(other.id_, H5I_INVALID_HID)) {}
    Id& operator=(Id&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, H5I_INVALID_HID);
        }
        return *this;
    }
    Id(const Id&) = delete;
    Id& operator=(const Id&) = delete;

    hid_t get() const { return id_; }
    bool valid() const { return id_ >= 0; }
    explicit operator bool() const { return valid(); }
    void reset();

private:
    hid_t id_ = H5I_INVALID_HID;
};

// The reason of the latest failed call on this thread, as the innermost
// entry of the error stack says it ("truncated file: eof = 4096, ..."), or
// empty; clears the stack. With the lock held.
std::string errorText();

}  // namespace quorvel::hdf5
