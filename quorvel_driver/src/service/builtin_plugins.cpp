#include "service/builtin_plugins.h"

#include "cameras/virtual_camera_provider.h"
#include "files/reader_factories.h"
#include "service/file_opening.h"

namespace quorvel {

std::vector<std::shared_ptr<CameraProvider>> builtinCameraProviders() {
    // A replay entry whose file no reader takes is skipped, with the reason
    // of the reader that recognised it, where the setting's problems are
    // told (the viewer shows them). The registry is being built: the
    // built-in readers are asked themselves. Opening the file costs its
    // opening pass, once, when the setting is read.
    return {makeConfiguredCameraProvider([factories = builtinFileReaderFactories()](const std::string& path) {
        FileOpenRequest request;
        request.path = path;
        return openWithFactories(factories, std::move(request)).refusal;
    })};
}

std::vector<std::shared_ptr<FileReaderFactory>> builtinFileReaderFactories() {
    // Each factory recognises its format by content and refuses the others'
    // files, so the order in which they are asked does not matter.
    return {makeEvt3ReaderFactory(), makeEvt2ReaderFactory(), makeEvt21ReaderFactory(),
            makeAedat4ReaderFactory(), makeAedat2ReaderFactory(), makeAedat31ReaderFactory(),
            makeEventStreamReaderFactory(), makeHdf5ReaderFactory(), makeDatReaderFactory(), makeTextReaderFactory(),
            makeRos2BagReaderFactory()};
}

}  // namespace quorvel
