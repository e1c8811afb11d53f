// The providers and formats that the library itself brings. Each is built
// once, when the registry is first used.
#pragma once

#include <memory>
#include <vector>

#include "quorvel/registry.h"

namespace quorvel {

// The cameras of the QUORVEL_CAMERAS setting; a replay whose file no
// built-in reader takes is skipped, saying why.
std::vector<std::shared_ptr<CameraProvider>> builtinCameraProviders();
// In the order in which they are asked; the registry asks them after any
// factory added later.
std::vector<std::shared_ptr<FileReaderFactory>> builtinFileReaderFactories();

}  // namespace quorvel
