// RefusingReaderFactory: a reader factory that says why it refuses a file it
// recognised as its format. A format's factory implements open(), which
// returns the reader, or nothing with the reason in `refusal` (left empty
// for a file that is not of its format); tryOpen and tryOpenRequest both
// come from it.
#pragma once

#include <memory>
#include <string>

#include "quorvel/registry.h"

namespace quorvel {

class RefusingReaderFactory : public FileReaderFactory {
public:
    std::unique_ptr<EvFileReader> tryOpen(const std::string& path) final {
        std::string refusal;
        return open(path, refusal);
    }

    std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request) override {
        return open(request.path, request.refusal);
    }

protected:
    // Must not throw for a file that is not of the factory's format.
    virtual std::unique_ptr<EvFileReader> open(const std::string& path, std::string& refusal) = 0;
};

}  // namespace quorvel
