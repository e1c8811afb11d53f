#include "service/builtin_plugins.h"

namespace quorvel {

std::vector<std::shared_ptr<CameraProvider>> builtinCameraProviders() { return {}; }

std::vector<std::shared_ptr<FileReaderFactory>> builtinFileReaderFactories() { return {}; }

}  // namespace quorvel
