/*
 * Opens a file and reads its first bytes, which a caller can later extend without reading them
 * again.
 */
#include "files/file_probe.h"

#include <algorithm>

namespace quorvel {

std::optional<FileProbe> probeFile(const std::string& path, std::size_t headBytes) {
    FileProbe probe;
    probe.file = RandomAccessFile::open(path);
    if (!probe.file || probe.file->size() == 0) return std::nullopt;
    probe.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(headBytes, probe.file->size())));
    const std::size_t got = probe.file->readAt(0, probe.head.data(), probe.head.size());
    if (got == 0) return std::nullopt;
    // After a short read the head holds only bytes really read, and wholeFile stays false.
    probe.head.resize(got);
    probe.wholeFile = got == probe.file->size();
    return probe;
}

// Never shrinks the head. With 64 bytes held, asking for 4096 of a 1000-byte file reads 936 at
// offset 64.
bool readMoreOfHead(FileProbe& probe, std::size_t headBytes) {
    const std::size_t had = probe.head.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(headBytes, probe.file->size()));
    if (want <= had) return true;
    probe.head.resize(want);
    const std::size_t got = probe.file->readAt(had, probe.head.data() + had, want - had);
    probe.head.resize(had + got);
    probe.wholeFile = probe.head.size() == probe.file->size();
    return got == want - had;
}

}  // namespace quorvel
