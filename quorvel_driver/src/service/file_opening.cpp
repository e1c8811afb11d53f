// openFileReader: the registry's factories asked in turn for a regular file.
#include "service/file_opening.h"

#include <utility>

#include "platform/regular_file.h"
#include "quorvel/driver_extensions.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"
#include "quorvel/registry.h"

namespace quorvel {

FileOpening openWithFactories(const std::vector<std::shared_ptr<FileReaderFactory>>& factories, FileOpenRequest request) {
    FileOpening opening;
    // Only regular files hold events: anything else is refused before any
    // format opens it (a FIFO would make every open wait for a writer).
    switch (pathKind(request.path)) {
        case PathKind::Missing:
            opening.refusal = "no file at this path";
            return opening;
        case PathKind::Other:
            opening.refusal = "not a regular file (a folder, device, FIFO or socket)";
            return opening;
        case PathKind::RegularFile:
            break;
    }
    const auto cancelled = [&request] { return request.cancelled && request.cancelled(); };
    // The first reason given wins: factories recognise their formats by
    // content, so at most one normally speaks.
    std::string reason;
    for (const auto& factory : factories) {
        if (cancelled()) break;
        request.refusal.clear();
        if (auto reader = factory->tryOpenRequest(request)) {
            if (cancelled()) break;
            opening.reader = std::move(reader);
            return opening;
        }
        if (reason.empty()) reason = std::move(request.refusal);
    }
    if (cancelled()) {
        opening.cancelled = true;
        opening.refusal = "the open was cancelled";
        return opening;
    }
    opening.refusal = reason.empty() ? "no reader recognises the file's format" : std::move(reason);
    return opening;
}

FileOpening openFileReader(FileOpenRequest request) { return openWithFactories(fileReaderFactories(), std::move(request)); }

FileOpening openFileReader(const std::string& path) {
    FileOpenRequest request;
    request.path = path;
    return openFileReader(std::move(request));
}

std::unique_ptr<EvFileReader> EvFileReader::createFileReader(const std::string& path) {
    return openFileReader(path).reader;
}

}  // namespace quorvel

extern "C" QUORVEL_API const quorvel::DriverExtensions* quorvel_driver_extensions_v1() {
    static const quorvel::DriverExtensions extensions = [] {
        quorvel::DriverExtensions table;
        table.openFileReader = [](quorvel::FileOpenRequest request) { return quorvel::openFileReader(std::move(request)); };
        return table;
    }();
    return &extensions;
}
