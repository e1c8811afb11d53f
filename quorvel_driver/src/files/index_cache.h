// IndexCache: the indexes of files opened before, kept on disk so that
// opening the same file again, in this process or a later one, reads a few
// of its bytes instead of all of them. Beside a reader's index, an entry
// holds attachments: what a caller kept for the same file through
// quorvel/file_attachments.h (the addon's playback timeline).
//
// Where: QUORVEL_CACHE_DIR, read at every open ("off" for no cache); else
// the user's cache folder: $XDG_CACHE_HOME/quorvel, or ~/.cache/quorvel
// (XDG_CACHE_HOME unset or not absolute), and on Windows
// %LOCALAPPDATA%\quorvel. The folder holds at most kIndexCacheBytes of
// entries; storing one removes those used least recently first (the time
// of last use is the file's modification time, set on every use).
//
// Trust: an entry is used only when it names the same file, by identity on
// disk (device and file number or the Windows volume and file id, size,
// times of the last write and change: random_access_file.h) and by a hash
// of its first and last 64 KiB, read the same way (the reader's `reading`:
// format, layout of its index, where its data starts, its sensor), and
// when it verifies: its own version and checksums, then the reader's own
// checks of what it holds (cached_file_index.h). Anything else is ignored,
// and the index made afresh replaces it. An entry costs at most its own
// bytes to read, and no entry is larger than the cache.
//
// Writing: an entry is written whole into a temporary file of the folder
// and renamed over its name, so that processes sharing the folder see an
// entry whole or not at all; one that cannot be written (a folder that
// cannot be made or written, a full disk) is not kept, and nothing else
// changes. A crash may leave a torn entry, which its checksum refuses.
//
// Threads: any thread, any number of processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/random_access_file.h"

namespace quorvel {

// The most bytes the cache's entries hold together.
constexpr std::uint64_t kIndexCacheBytes = std::uint64_t{256} << 20;

// How many bytes at each end of a file its entry's hash covers.
constexpr std::size_t kIndexCacheEdgeBytes = 64 * 1024;

// Which file an entry is for, and how its reader reads it.
struct IndexCacheKey {
    FileIdentity identity;
    std::uint64_t edgeHash = 0;  // of the first and the last kIndexCacheEdgeBytes
    std::string reading;         // the reader's own description of how it reads the file

    friend bool operator==(const IndexCacheKey&, const IndexCacheKey&) = default;

    // The key of the file as it is open now; empty when its edges cannot be
    // read.
    static std::optional<IndexCacheKey> of(const RandomAccessFile& file, std::string reading);
};

struct IndexCacheEntry {
    std::vector<std::uint8_t> index;  // as the reader wrote it
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> attachments;
};

// The folder of the cache from the settings that choose it (each empty when
// not set); empty when there is to be no cache.
struct CacheFolderSettings {
    std::string cacheDir;       // QUORVEL_CACHE_DIR
    std::string xdgCacheHome;   // XDG_CACHE_HOME
    std::string home;           // HOME
    std::string localAppData;   // LOCALAPPDATA
    bool windows = false;
};
std::optional<std::string> indexCacheFolder(const CacheFolderSettings& settings);

class IndexCache {
public:
    // `folder` in UTF-8; need not exist yet.
    explicit IndexCache(std::string folder, std::uint64_t boundBytes = kIndexCacheBytes);

    // The cache of this process as its environment chooses it now; empty
    // when it is off or has no folder.
    static std::shared_ptr<const IndexCache> current();

    // The entry of the file, when one is stored and verifies; marks it used.
    std::optional<IndexCacheEntry> load(const IndexCacheKey& key) const;

    // Stores the entry of the file, replacing any; then removes the entries
    // used least recently while the folder holds more than the bound. False
    // when it was not stored (larger than the bound, or not written).
    bool store(const IndexCacheKey& key, const IndexCacheEntry& entry) const;

    const std::string& folder() const { return folder_; }
    std::uint64_t boundBytes() const { return bound_; }

    // The name of the file's entry within the folder.
    static std::string entryName(const IndexCacheKey& key);
    // For tests: an entry's bytes as store() writes them, with the version
    // of the layout given.
    static std::vector<std::uint8_t> encode(const IndexCacheKey& key, const IndexCacheEntry& entry,
                                            std::uint32_t version);
    static constexpr std::uint32_t kLayoutVersion = 1;

private:
    void evict(const std::string& kept) const;

    const std::string folder_;
    const std::filesystem::path path_;
    const std::uint64_t bound_;
};

}  // namespace quorvel
