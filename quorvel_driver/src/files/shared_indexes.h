// SharedIndexes: the indexes of the files that a reader factory's readers
// have open, so that another reader of a file still open shares its index
// instead of making one: it opens with a few reads instead of a pass over
// the whole file, and the index's memory is paid once. (The playback
// timeline reads a file on several threads, each with a reader of its own.)
//
// A file is known again by its identity on disk (volume, file, size, times
// of the last write and change) and by a fingerprint of its first and last
// bytes, so that a file rewritten in place is indexed afresh; an index is
// kept only while a reader holds it.
//
// Threads: any thread may call find() and keep() at any time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/random_access_file.h"

namespace quorvel {

// The file and how its factory reads it.
struct IndexedFileKey {
    FileIdentity identity;
    std::uint64_t fingerprint = 0;
    std::uint64_t dataOffset = 0;
    unsigned width = 0;
    unsigned height = 0;

    friend bool operator==(const IndexedFileKey&, const IndexedFileKey&) = default;

    static IndexedFileKey of(const RandomAccessFile& file, std::uint64_t dataOffset, unsigned width, unsigned height) {
        return {file.identity(), fingerprintOf(file), dataOffset, width, height};
    }

private:
    // FNV-1a over the first and the last few KiB.
    static std::uint64_t fingerprintOf(const RandomAccessFile& file) {
        constexpr std::size_t kBytes = 4096;
        std::array<std::uint8_t, kBytes> bytes;
        std::uint64_t hash = 14695981039346656037u;
        const auto mix = [&](std::uint64_t offset) {
            const std::size_t got = file.readAt(offset, bytes.data(), bytes.size());
            for (std::size_t i = 0; i < got; ++i) hash = (hash ^ bytes[i]) * 1099511628211u;
        };
        mix(0);
        if (file.size() > kBytes) mix(file.size() - std::min<std::uint64_t>(file.size() - kBytes, kBytes));
        return hash;
    }
};

template <class Index>
class SharedIndexes {
public:
    // The index of the file that a reader still holds; empty when none does.
    std::shared_ptr<const Index> find(const IndexedFileKey& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [known, index] : entries_) {
            if (known == key) return index.lock();
        }
        return {};
    }

    // Remembers `index` for later readers of the file, as long as a reader
    // holds it.
    void keep(const IndexedFileKey& key, const std::shared_ptr<const Index>& index) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(entries_, [&key](const auto& entry) { return entry.second.expired() || entry.first == key; });
        entries_.emplace_back(key, index);
    }

private:
    std::mutex mutex_;
    // As many as files open at once: a few.
    std::vector<std::pair<IndexedFileKey, std::weak_ptr<const Index>>> entries_;
};

}  // namespace quorvel
