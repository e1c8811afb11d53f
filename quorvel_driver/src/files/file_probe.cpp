/*
 * Opens a file and takes its leading bytes in one read, handing both over together.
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
    probe.head.resize(got);
    // Judged by the bytes received: a short read leaves it false, a file of exactly `headBytes`
    // can be whole.
    probe.wholeFile = got == probe.file->size();
    return probe;
}

}  // namespace quorvel
