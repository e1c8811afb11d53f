#include "quorvel/file_reader.h"

#include "quorvel/registry.h"

namespace quorvel {

EvFileReader::~EvFileReader() = default;

std::unique_ptr<EvFileReader> EvFileReader::createFileReader(const std::string& path) {
    if (path.empty()) return {};
    for (const auto& factory : fileReaderFactories()) {
        if (auto reader = factory->tryOpen(path)) return reader;
    }
    return {};
}

}  // namespace quorvel
