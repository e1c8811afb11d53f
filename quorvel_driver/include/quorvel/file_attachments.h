// EvFileAttachments: what a caller may keep beside this driver's index of a
// file in the driver's index cache, so that a later open of the very same
// file, by this process or another, finds it again without reading the
// file: the playback timeline of the addon that plays it, for one.
//
// The cache is a folder of the user's (QUORVEL_CACHE_DIR, "off" for none;
// else $XDG_CACHE_HOME/quorvel or ~/.cache/quorvel, %LOCALAPPDATA%\quorvel
// on Windows), bounded in size, the entries used least recently removed
// first. An attachment is given back only for the file it was kept for:
// the same file on disk, unchanged (identity, size, modification time, the
// bytes at its ends), read by the same reader. Its bytes come back as they
// were kept, checked against damage, but what they mean is the caller's to
// check: they may have been kept by another version of the caller.
//
// Defined wholly in this header, so that a caller built against these
// headers can ask for it with dynamic_cast<EvFileAttachments*>(reader)
// whichever driver it is linked with, and works on without it when the cast
// gives null (or when attachment() finds nothing).
//
// Threads: as EvFileReader: one thread at a time per reader, the same one
// that uses its EvFileReader interface. Either call may read or write the
// cache folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

class EvFileAttachments {
public:
    virtual ~EvFileAttachments() = default;

    // The bytes kept under `name` for this file; empty when none are (none
    // kept, the cache off, the file's entry gone or changed since).
    virtual std::optional<std::vector<std::uint8_t>> attachment(const std::string& name) = 0;

    // Keeps `bytes` under `name` for this file, replacing what was kept
    // under that name. False when they cannot be kept (the cache off or not
    // writable, the disk full, more than the cache holds, a file the reader
    // keeps no index of); nothing else is affected then.
    virtual bool keepAttachment(const std::string& name, const std::vector<std::uint8_t>& bytes) = 0;

protected:
    EvFileAttachments() = default;
    EvFileAttachments(const EvFileAttachments&) = default;
    EvFileAttachments& operator=(const EvFileAttachments&) = default;
};

}  // namespace quorvel
