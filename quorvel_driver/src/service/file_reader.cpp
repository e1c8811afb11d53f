#include "quorvel/file_reader.h"

#include "files/regular_file.h"
#include "quorvel/registry.h"

namespace quorvel {

EvFileReader::~EvFileReader() = default;

std::unique_ptr<EvFileReader> EvFileReader::createFileReader(const std::string& path) {
    // Only regular files hold events: anything else is refused before any
    // format opens it (a FIFO would make every open wait for a writer).
    if (pathKind(path) != PathKind::RegularFile) return {};
    for (const auto& factory : fileReaderFactories()) {
        if (auto reader = factory->tryOpen(path)) return reader;
    }
    return {};
}

}  // namespace quorvel
