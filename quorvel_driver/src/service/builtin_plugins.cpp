#include "service/builtin_plugins.h"

#include "files/reader_factories.h"

namespace quorvel {

std::vector<std::shared_ptr<CameraProvider>> builtinCameraProviders() { return {}; }

std::vector<std::shared_ptr<FileReaderFactory>> builtinFileReaderFactories() {
    return {makeEvt3ReaderFactory()};
}

}  // namespace quorvel
