// The driver's extension seam: where cameras and file readers come from.
// EvCameraService lists and opens what the camera providers offer, and
// EvFileReader::createFileReader asks the reader factories in turn. The
// library plugs in its own providers and formats when the registry is first
// used; tests plug in scripted ones.
//
// Threads: every function here is safe to call from any thread. The registry
// is process-wide: one instance per process, because the driver is one
// shared library.
#pragma once

#include "quorvel/export.h"

#include <memory>
#include <string>
#include <vector>

#include "quorvel/camera.h"
#include "quorvel/file_reader.h"
#include "quorvel/file_report.h"
#include "quorvel/records.h"

namespace quorvel {

class QUORVEL_API CameraProvider {
public:
    virtual ~CameraProvider();
    // The provider's cameras, in its own order.
    virtual std::vector<CameraDescription> listCameras() = 0;
    // Empty when the serial is not this provider's, or that camera is open.
    virtual std::shared_ptr<ICamera> open(const std::string& serial) = 0;
};

class QUORVEL_API FileReaderFactory {
public:
    virtual ~FileReaderFactory();
    // A reader for the file, or empty when the file is not of this factory's
    // format. Must not throw for a file it does not know.
    virtual std::unique_ptr<EvFileReader> tryOpen(const std::string& path) = 0;
    // tryOpen for `request.path`, asking `request.cancelled` (when set)
    // during a long opening pass and giving up once it says so; and when
    // the factory recognised the file as its format but refuses it, the
    // reason in `request.refusal` (left alone otherwise). A factory that
    // does not override it is tryOpen, with no reasons and no giving up.
    virtual std::unique_ptr<EvFileReader> tryOpenRequest(FileOpenRequest& request);
};

// Providers are listed in the order they were added. Returns an id for
// removal.
QUORVEL_API int addCameraProvider(std::shared_ptr<CameraProvider> provider);
QUORVEL_API void removeCameraProvider(int id);

// Factories are asked newest first, so that a later factory can claim a file
// before the built-in formats. Returns an id for removal.
QUORVEL_API int addFileReaderFactory(std::shared_ptr<FileReaderFactory> factory);
QUORVEL_API void removeFileReaderFactory(int id);

// Snapshots for the service and the reader factory function.
QUORVEL_API std::vector<std::shared_ptr<CameraProvider>> cameraProviders();
QUORVEL_API std::vector<std::shared_ptr<FileReaderFactory>> fileReaderFactories();

}  // namespace quorvel
