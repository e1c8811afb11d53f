// The out-of-line members of the reader interface, on the ground floor so
// that every reader can derive from it without reaching the composition
// root above them.
#include "quorvel/file_reader.h"

#include "quorvel/file_report.h"
#include "quorvel/registry.h"

namespace quorvel {

EvFileReader::~EvFileReader() = default;

std::unique_ptr<EvFileReader> FileReaderFactory::tryOpenRequest(FileOpenRequest& request) {
    return tryOpen(request.path);
}

}  // namespace quorvel
