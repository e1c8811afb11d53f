#include "service/builtin_plugins.h"

#include "cameras/virtual_camera_provider.h"
#include "files/reader_factories.h"

namespace quorvel {

std::vector<std::shared_ptr<CameraProvider>> builtinCameraProviders() {
    return {makeConfiguredCameraProvider()};
}

std::vector<std::shared_ptr<FileReaderFactory>> builtinFileReaderFactories() {
    // Each factory recognises its format by content and refuses the others'
    // files, so the order in which they are asked does not matter.
    return {makeEvt3ReaderFactory(), makeEvt2ReaderFactory(), makeEvt21ReaderFactory(),
            makeAedat4ReaderFactory(), makeHdf5ReaderFactory(), makeDatReaderFactory(), makeTextReaderFactory(),
            makeRos2BagReaderFactory()};
}

}  // namespace quorvel
