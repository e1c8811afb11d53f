#include "playback/file_opening.h"

#include <cstddef>
#include <utility>

#include "base/library_symbol.h"
#include "quorvel/driver_extensions.h"

namespace quorvel_native {

namespace {

using ExtensionsEntry = const quorvel::DriverExtensions* (*)();

// Looked up once, by name, in the library that defines createFileReader:
// the maker's library has no such entry, and a later version of ours may
// have a longer table, of which only what `size` covers is read.
const quorvel::DriverExtensions* driverExtensions() {
    static const quorvel::DriverExtensions* const extensions = []() -> const quorvel::DriverExtensions* {
        void* entry = findSymbolBeside(reinterpret_cast<const void*>(&quorvel::EvFileReader::createFileReader),
                                       QUORVEL_DRIVER_EXTENSIONS_ENTRY);
        if (entry == nullptr) return nullptr;
        const quorvel::DriverExtensions* table = reinterpret_cast<ExtensionsEntry>(entry)();
        constexpr std::size_t kNeeded =
            offsetof(quorvel::DriverExtensions, openFileReader) + sizeof(quorvel::DriverExtensions::openFileReader);
        if (table == nullptr || table->size < kNeeded || table->openFileReader == nullptr) return nullptr;
        return table;
    }();
    return extensions;
}

}  // namespace

std::unique_ptr<quorvel::EvFileReader> openEventFileReader(const std::string& driverPath, PlaybackOpenStop& stop) {
    const quorvel::DriverExtensions* extensions = driverExtensions();
    if (extensions == nullptr) return quorvel::EvFileReader::createFileReader(driverPath);
    quorvel::FileOpenRequest request;
    request.path = driverPath;
    request.cancelled = [&stop] { return stop.shouldGiveUp(); };
    quorvel::FileOpening opening = extensions->openFileReader(std::move(request));
    if (opening.cancelled) {
        opening.reader.reset();
        stop.check();
    }
    return std::move(opening.reader);
}

}  // namespace quorvel_native
