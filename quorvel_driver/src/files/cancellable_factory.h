// CancellableReaderFactory: the base of the built-in reader factories,
// whose opening passes give up when the request asks them to (see
// OpenCancellation) and say why they refuse a file they recognised.
// tryOpen is tryOpenRequest for a request that is never cancelled.
#pragma once

#include <memory>
#include <string>

#include "quorvel/registry.h"

namespace quorvel {

class CancellableReaderFactory : public FileReaderFactory {
public:
    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) final {
        FileOpenRequest request;
        request.path = path;
        return tryOpenRequest(request);
    }
    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override = 0;
};

}  // namespace quorvel
