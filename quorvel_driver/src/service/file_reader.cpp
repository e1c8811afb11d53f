#include "quorvel/file_reader.h"

#include "files/regular_file.h"
#include "quorvel/file_report.h"
#include "quorvel/registry.h"

namespace quorvel {

EvFileReader::~EvFileReader() = default;
EvFileReaderReport::~EvFileReaderReport() = default;

std::unique_ptr<EvFileReader> FileReaderFactory::tryOpenOrExplain(const std::string& path, std::string&) {
    return tryOpen(path);
}

FileOpening openFileReader(const std::string& path) {
    FileOpening opening;
    // Only regular files hold events: anything else is refused before any
    // format opens it (a FIFO would make every open wait for a writer).
    switch (pathKind(path)) {
        case PathKind::Missing:
            opening.refusal = "no file at this path";
            return opening;
        case PathKind::Other:
            opening.refusal = "not a regular file (a folder, device, FIFO or socket)";
            return opening;
        case PathKind::RegularFile:
            break;
    }
    // The first reason given wins: factories recognise their formats by
    // content, so at most one normally speaks.
    std::string reason;
    for (const auto& factory : fileReaderFactories()) {
        std::string refusal;
        if (auto reader = factory->tryOpenOrExplain(path, refusal)) {
            opening.reader = std::move(reader);
            return opening;
        }
        if (reason.empty()) reason = std::move(refusal);
    }
    opening.refusal = reason.empty() ? "no reader recognises the file's format" : std::move(reason);
    return opening;
}

std::unique_ptr<EvFileReader> EvFileReader::createFileReader(const std::string& path) {
    return openFileReader(path).reader;
}

}  // namespace quorvel
