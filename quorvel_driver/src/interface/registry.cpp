// The plugin interfaces' own members: a camera provider or reader factory
// (ours below the composition root, or a host's) derives from them without
// linking the registry itself.
#include "quorvel/registry.h"

namespace quorvel {

CameraProvider::~CameraProvider() = default;
FileReaderFactory::~FileReaderFactory() = default;

}  // namespace quorvel
