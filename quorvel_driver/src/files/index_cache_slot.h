// IndexCacheSlot: a file's place in the index cache (index_cache.h), held
// by its index and so shared by every reader of the file that shares the
// index (shared_indexes.h): the entry's key, and the attachments found in
// the entry or kept since (quorvel/file_attachments.h).
//
// An attachment kept is written at once, with the index, as a new entry:
// what an earlier entry held of it is replaced, and the others are kept.
//
// How a reader adopts the cache (IndexedFileReader does): before its
// opening pass, find() the entry of the file and read its index from
// entry->index with its own checks, and holdIndex() when it reads; when
// there is none or it does not read, make the index and keepIndex() it.
// Either way, hand the slot to SpanReader::setIndexCacheSlot.
//
// Threads: any thread; the readers sharing a slot may use it at once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/index_cache.h"

namespace quorvel {

class IndexCacheSlot {
public:
    // The slot of `file` in the cache of this process; empty when there is
    // no cache (off, no folder) or the file's key cannot be made.
    static std::shared_ptr<IndexCacheSlot> of(const RandomAccessFile& file, std::string reading) {
        std::shared_ptr<const IndexCache> cache = IndexCache::current();
        if (!cache) return {};
        std::optional<IndexCacheKey> key = IndexCacheKey::of(file, std::move(reading));
        if (!key) return {};
        return std::make_shared<IndexCacheSlot>(std::move(cache), std::move(*key));
    }

    IndexCacheSlot(std::shared_ptr<const IndexCache> cache, IndexCacheKey key)
        : cache_(std::move(cache)), key_(std::move(key)) {}
    IndexCacheSlot(const IndexCacheSlot&) = delete;
    IndexCacheSlot& operator=(const IndexCacheSlot&) = delete;

    // The file's entry, when one verifies. Nothing of it is the slot's yet:
    // its attachments count only once the reader has read its index
    // (holdIndex).
    std::optional<IndexCacheEntry> find() const { return cache_->load(key_); }

    // The index the reader read from the entry that find() gave, and that
    // entry's attachments: held for later attachments, not written again
    // now. `index` makes the index's bytes for every later write (empty
    // bytes: the index is gone, and nothing is written).
    void holdIndex(std::function<std::vector<std::uint8_t>()> index,
                   std::vector<std::pair<std::string, std::vector<std::uint8_t>>> attachments) {
        std::lock_guard<std::mutex> lock(mutex_);
        index_ = std::move(index);
        attachments_ = std::move(attachments);
    }

    // Stores the index the reader made, in an entry of its own (no
    // attachment of an earlier entry is kept: they were for what the
    // reader could not use). False when it was not stored.
    bool keepIndex(std::function<std::vector<std::uint8_t>()> index) {
        std::lock_guard<std::mutex> lock(mutex_);
        index_ = std::move(index);
        attachments_.clear();
        return storeLocked();
    }

    std::optional<std::vector<std::uint8_t>> attachment(const std::string& name) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [kept, bytes] : attachments_) {
            if (kept == name) return bytes;
        }
        return std::nullopt;
    }

    // Keeps `bytes` under `name` and writes the entry. False when the entry
    // could not be written; the attachment is then not kept either.
    bool keepAttachment(const std::string& name, std::vector<std::uint8_t> bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!index_) return false;
        auto previous = attachments_;
        std::erase_if(attachments_, [&name](const auto& entry) { return entry.first == name; });
        attachments_.emplace_back(name, std::move(bytes));
        if (storeLocked()) return true;
        attachments_ = std::move(previous);
        return false;
    }

    const IndexCacheKey& key() const { return key_; }
    const IndexCache& cache() const { return *cache_; }

private:
    bool storeLocked() const {
        IndexCacheEntry entry;
        entry.index = index_();
        if (entry.index.empty()) return false;
        entry.attachments = attachments_;
        return cache_->store(key_, entry);
    }

    const std::shared_ptr<const IndexCache> cache_;
    const IndexCacheKey key_;
    mutable std::mutex mutex_;
    std::function<std::vector<std::uint8_t>()> index_;  // guarded by mutex_
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> attachments_;  // guarded by mutex_
};

// Hands `index` its slot, as every reader adopts the cache: the index read
// from `entry` (index->fromCache) is held with that entry's attachments,
// one made by the pass is stored; `write` makes an index's bytes. An index
// that holds what the cache does not keep (`cacheable` false) gets no slot.
// The slot lives in the index: it makes the index's bytes again for an
// attachment kept later, while the index is there.
template <class Index, class Write>
void adoptCacheSlot(std::shared_ptr<IndexCacheSlot> slot, const std::shared_ptr<Index>& index,
                    std::optional<IndexCacheEntry>& entry, bool cacheable, Write write) {
    if (!slot || !cacheable) return;
    const std::weak_ptr<const Index> source = index;
    auto bytes = [source, write] {
        const std::shared_ptr<const Index> held = source.lock();
        return held ? write(*held) : std::vector<std::uint8_t>{};
    };
    if (index->fromCache && entry) {
        slot->holdIndex(std::move(bytes), std::move(entry->attachments));
    } else {
        slot->keepIndex(std::move(bytes));
    }
    index->cacheSlot = std::move(slot);
}

}  // namespace quorvel
