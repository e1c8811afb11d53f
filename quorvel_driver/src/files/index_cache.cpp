/*
 * Turns file indexes into checksummed entries on disk and back, and keeps their folder within a
 * byte bound. A key made from the open file gives an entry its name and is also written into its
 * body. Storing encodes the entry, writes it whole and then evicts older ones. Loading reads the
 * named file and decodes it only if header, checksums and key all match. Encoder and decoder share
 * one byte layout, so they must change together, along with the layout version. The cache object
 * holds no changing state: what is shared is the folder itself.
 */
#include "files/index_cache.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>

#include "platform/environment.h"
#include "files/cache_bytes.h"
#include "files/cache_files.h"
#include "files/content_hash.h"

namespace quorvel {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'V', 'I', 'N', 'D', 'E', 'X', 0x1A};
// The magic (8), version (4), a zero word (4), body size (8), body hash (8) and header hash (8):
// 40 bytes.
constexpr std::size_t kHeaderBytes = 40;
constexpr const char* kEntrySuffix = ".qvi";
// What an entry may name: bounds on garbage, far above what readers write.
constexpr std::size_t kMostReadingBytes = 4096;
// store() turns away what exceeds these limits before writing, since decode() applies the same
// ones when reading.
constexpr std::size_t kMostNameBytes = 256;
constexpr std::uint32_t kMostAttachments = 64;
// A temporary file this old was left by a writer that did not finish.
constexpr auto kAbandonedAfter = std::chrono::hours(1);

// The order of the fields is part of the layout on disk, and getKey() must read them in the same
// order.
void putKey(CacheWriter& out, const IndexCacheKey& key) {
    out.put(key.identity.device);
    out.put(key.identity.file);
    out.put(key.identity.size);
    out.put(key.identity.modified);
    out.put(key.identity.changed);
    out.put(key.edgeHash);
    out.putString(key.reading);
}

// The key means something only while `in` is still ok, which the caller has to check.
IndexCacheKey getKey(CacheReader& in) {
    IndexCacheKey key;
    key.identity.device = in.get<std::uint64_t>();
    key.identity.file = in.get<std::uint64_t>();
    key.identity.size = in.get<std::uint64_t>();
    key.identity.modified = in.get<std::uint64_t>();
    key.identity.changed = in.get<std::uint64_t>();
    key.edgeHash = in.get<std::uint64_t>();
    key.reading = in.getString(kMostReadingBytes);
    return key;
}

// The size test comes first because the subtraction would wrap around for a text shorter than the
// tail.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The entry in `bytes`, when they are one for `key` that verifies. The
// index, nearly all of an entry, is moved to the front of the bytes and
// kept there, not copied: a large file's entry is tens of megabytes.
std::optional<IndexCacheEntry> decode(std::vector<std::uint8_t> bytes, const IndexCacheKey& key, std::uint64_t bound) {
    // The size is tested first, so that the comparison and the header reads below stay within the
    // bytes.
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
    CacheReader header(bytes.data() + kMagic.size(), kHeaderBytes - kMagic.size());
    const auto version = header.get<std::uint32_t>();
    // The zero word that encode() writes: its value is not looked at, but it must be read to reach
    // the body size.
    header.get<std::uint32_t>();
    const auto bodyBytes = header.get<std::uint64_t>();
    const auto bodyHash = header.get<std::uint64_t>();
    const auto headerHash = header.get<std::uint64_t>();
    // The header hash covers the 32 bytes before it. The body size must match exactly, so a cut or
    // lengthened entry is refused, and it is compared before the body is hashed.
    if (!header.done() || headerHash != contentHash(bytes.data(), kHeaderBytes - 8) ||
        version != IndexCache::kLayoutVersion || bodyBytes != bytes.size() - kHeaderBytes || bodyBytes > bound ||
        bodyHash != contentHash(bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes)) {
        return std::nullopt;
    }
    CacheReader body(bytes.data() + kHeaderBytes, bytes.size() - kHeaderBytes);
    // The name covers only device, file number and reading, so an entry of the file's earlier
    // contents is found under the same name; comparing the whole key refuses it.
    if (!(getKey(body) == key) || !body.ok()) return std::nullopt;
    IndexCacheEntry entry;
    const auto indexBytes = body.get<std::uint64_t>();
    // Noted before the skip, while the position is still at the first byte of the index.
    const std::size_t indexAt = kHeaderBytes + body.position();
    body.skip(indexBytes);
    const auto attachments = body.get<std::uint32_t>();
    body.require(attachments <= kMostAttachments);
    for (std::uint32_t i = 0; i < attachments && body.ok(); ++i) {
        std::string name = body.getString(kMostNameBytes);
        std::vector<std::uint8_t> data = body.getBytes(body.remaining());
        entry.attachments.emplace_back(std::move(name), std::move(data));
    }
    // Must come before the move: indexBytes is used as a length below, and only a body read to its
    // exact end bears it out.
    if (!body.done()) return std::nullopt;
    // The two ranges may overlap, hence memmove. The attachments already have their own vectors,
    // so overwriting the body loses nothing, and the resize only shrinks.
    std::memmove(bytes.data(), bytes.data() + indexAt, static_cast<std::size_t>(indexBytes));
    bytes.resize(static_cast<std::size_t>(indexBytes));
    entry.index = std::move(bytes);
    return entry;
}

}  // namespace

std::optional<IndexCacheKey> IndexCacheKey::of(const RandomAccessFile& file, std::string reading) {
    IndexCacheKey key;
    key.identity = file.identity();
    key.reading = std::move(reading);
    std::vector<std::uint8_t> edge(kIndexCacheEdgeBytes);
    ContentHash hash;
    const std::uint64_t size = file.size();
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, edge.size()));
    if (file.readAt(0, edge.data(), head) != head) return std::nullopt;
    hash.add(edge.data(), head);
    // The tail starts no earlier than the head ends, so no byte is hashed twice. With 100 KiB, the
    // head is 64 KiB and the tail the other 36; with 200 KiB, the tail starts at 136 KiB and the
    // middle is left to the identity to vouch for.
    if (size > edge.size()) {
        const std::uint64_t from = size - std::min<std::uint64_t>(size - edge.size(), edge.size());
        const std::size_t tail = static_cast<std::size_t>(size - from);
        if (file.readAt(from, edge.data(), tail) != tail) return std::nullopt;
        hash.add(edge.data(), tail);
    }
    key.edgeHash = hash.value();
    return key;
}

std::optional<std::string> indexCacheFolder(const CacheFolderSettings& settings) {
    // Any other value that is not empty is the folder itself, with no "quorvel" added.
    if (settings.cacheDir == "off") return std::nullopt;
    if (!settings.cacheDir.empty()) return settings.cacheDir;
    if (settings.windows) {
        if (settings.localAppData.empty()) return std::nullopt;
        return settings.localAppData + "\\quorvel";
    }
    // A relative XDG_CACHE_HOME is not valid, and is ignored.
    if (!settings.xdgCacheHome.empty() && settings.xdgCacheHome.front() == '/') return settings.xdgCacheHome + "/quorvel";
    if (settings.home.empty()) return std::nullopt;
    return settings.home + "/.cache/quorvel";
}

// path_ is made from the member folder_, as the parameter has been moved from by then; folder_
// must therefore stay declared before path_.
IndexCache::IndexCache(std::string folder, std::uint64_t boundBytes)
    : folder_(std::move(folder)), path_(cache_files::pathOf(folder_)), bound_(boundBytes) {}

std::shared_ptr<const IndexCache> IndexCache::current() {
    CacheFolderSettings settings;
    settings.cacheDir = environmentValue("QUORVEL_CACHE_DIR");
    settings.xdgCacheHome = environmentValue("XDG_CACHE_HOME");
    settings.home = environmentValue("HOME");
    settings.localAppData = environmentValue("LOCALAPPDATA");
#ifdef _WIN32
    settings.windows = true;
#endif
    const std::optional<std::string> folder = indexCacheFolder(settings);
    if (!folder) return {};
    return std::make_shared<const IndexCache>(*folder);
}

std::string IndexCache::entryName(const IndexCacheKey& key) {
    // By the file and its reader, so that a file rewritten in place (the
    // same file, another version) replaces its entry instead of adding one.
    CacheWriter name;
    name.put(key.identity.device);
    name.put(key.identity.file);
    name.putString(key.reading);
    static constexpr char kHex[] = "0123456789abcdef";
    // Should two keys share a hash, their entries replace each other, and decode() refuses the one
    // whose key differs.
    std::uint64_t hash = contentHash(name.bytes().data(), name.bytes().size());
    std::string text(16, '0');
    // Fills the digits from the right, lowest four bits first: a hash of 0x2f gives fourteen
    // zeros, then "2f".
    for (int i = 15; i >= 0; --i, hash >>= 4) text[static_cast<std::size_t>(i)] = kHex[hash & 0xFu];
    return text + kEntrySuffix;
}

std::vector<std::uint8_t> IndexCache::encode(const IndexCacheKey& key, const IndexCacheEntry& entry,
                                             std::uint32_t version) {
    CacheWriter body;
    putKey(body, key);
    body.putBytes(entry.index);
    body.put(static_cast<std::uint32_t>(entry.attachments.size()));
    for (const auto& [name, data] : entry.attachments) {
        body.putString(name);
        body.putBytes(data);
    }
    CacheWriter out;
    out.reserve(kHeaderBytes + body.bytes().size());
    out.bytes().assign(kMagic.begin(), kMagic.end());
    out.put(version);
    out.put(std::uint32_t{0});
    out.put(static_cast<std::uint64_t>(body.bytes().size()));
    out.put(contentHash(body.bytes().data(), body.bytes().size()));
    // Hashes the 32 bytes put so far, so it has to follow every other header field and precede the
    // body.
    out.put(contentHash(out.bytes().data(), out.bytes().size()));
    out.bytes().insert(out.bytes().end(), body.bytes().begin(), body.bytes().end());
    return std::move(out.bytes());
}

std::optional<IndexCacheEntry> IndexCache::load(const IndexCacheKey& key) const {
    const std::filesystem::path path = path_ / cache_files::pathOf(entryName(key));
    std::optional<std::vector<std::uint8_t>> bytes = cache_files::readFile(path, kHeaderBytes + bound_);
    if (!bytes) return std::nullopt;
    std::optional<IndexCacheEntry> entry = decode(std::move(*bytes), key, bound_);
    // Only an entry that verified counts as used; a refused one keeps its old time and so its
    // place in the eviction order.
    if (entry) cache_files::markUsed(path);
    return entry;
}

bool IndexCache::store(const IndexCacheKey& key, const IndexCacheEntry& entry) const {
    if (key.reading.size() > kMostReadingBytes || entry.attachments.size() > kMostAttachments) return false;
    for (const auto& attachment : entry.attachments) {
        if (attachment.first.size() > kMostNameBytes) return false;
    }
    const std::vector<std::uint8_t> bytes = encode(key, entry, kLayoutVersion);
    // Measured with the header, so the entry just stored fits the bound by itself and evict()
    // never needs to remove it.
    if (bytes.size() > bound_) return false;
    const std::string name = entryName(key);
    if (!cache_files::writeWhole(path_, name, bytes)) return false;
    evict(name);
    return true;
}

void IndexCache::evict(const std::string& kept) const {
    std::vector<cache_files::StoredFile> entries;
    const auto abandoned = std::filesystem::file_time_type::clock::now() - kAbandonedAfter;
    std::uint64_t total = 0;
    for (cache_files::StoredFile& file : cache_files::listFolder(path_)) {
        // Temporary files count neither towards the total nor as entries. A recent one may still
        // be being written by another process, so only old ones are removed.
        if (file.name.find(cache_files::kTemporaryMark) != std::string::npos) {
            if (file.lastUse < abandoned) cache_files::removeFile(path_ / cache_files::pathOf(file.name));
        } else if (endsWith(file.name, kEntrySuffix)) {
            // The kept entry counts towards the total, though it is no candidate for removal.
            // Files with other names are left alone.
            total += file.bytes;
            if (file.name != kept) entries.push_back(std::move(file));
        }
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.lastUse < b.lastUse; });
    for (const cache_files::StoredFile& file : entries) {
        // With a bound of 256 MiB, a kept entry of 100 and others of 90 (older) and 80 make 270:
        // removing the 90 leaves 180, and the loop stops.
        if (total <= bound_) break;
        // Another process may have removed it already: it no longer counts
        // either way.
        cache_files::removeFile(path_ / cache_files::pathOf(file.name));
        total -= file.bytes;
    }
}

}  // namespace quorvel
