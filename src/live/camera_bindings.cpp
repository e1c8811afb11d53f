// listCameras and openCamera: finding the cameras the driver can reach and
// opening one of them.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/call_frame.h"
#include "live/live_bindings.h"

namespace quorvel_native::js {

namespace {

// {serial, product, manufacturer, firmwareVersion[, width, height]}: the sizes
// only when a camera is given, asked of that camera. Takes over `camera` and
// lets go of it before returning. `description` must stay valid for the call
// (it may belong to `camera`). Session mutex held.
napi_value makeCameraDescriptionObject(napi_env env, const quorvel::CameraDescription& description,
                                       std::shared_ptr<quorvel::ICamera> camera) {
    napi_value object = makeObject(env);
    setProperty(env, object, "serial", makeString(env, description.serial));
    setProperty(env, object, "product", makeString(env, description.product));
    setProperty(env, object, "manufacturer", makeString(env, description.manufacturer));
    setProperty(env, object, "firmwareVersion", makeString(env, description.firmwareVersion));
    if (camera) {
        setProperty(env, object, "width", makeNumber(env, camera->getWidth()));
        setProperty(env, object, "height", makeNumber(env, camera->getHeight()));
    }
    camera.reset();
    return object;
}

}  // namespace

napi_value listCameras(napi_env env, napi_callback_info, CameraSession& session) {
    return callBoundary(env, [&] {
        std::lock_guard<std::mutex> lock(session.mutex);
        // The open camera, if any, is neither used nor changed.
        const std::vector<quorvel::CameraDescription> descriptions = session.service.listCameras();
        napi_value array = makeArray(env, descriptions.size());
        for (std::size_t i = 0; i < descriptions.size(); ++i) {
            setElement(env, array, static_cast<std::uint32_t>(i),
                       makeCameraDescriptionObject(env, descriptions[i], nullptr));
        }
        return array;
    });
}

napi_value openCamera(napi_env env, napi_callback_info info, CameraSession& session, LiveFrameAccumulator& frame) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 1);
        requireArguments(arguments, 1, "openCamera requires a serial number");
        // A non-string reads as the empty serial, which the driver judges.
        const std::string serial = readStringArgument(env, arguments[0]);

        std::lock_guard<std::mutex> lock(session.mutex);
        // Opening the camera that is open already reopens it: the driver
        // hands out an open camera only once.
        if (session.camera) releaseCamera(session, frame);
        openCameraBySerial(session, frame, serial);

        // The camera's own description: its serial may differ from the text
        // that named it.
        std::shared_ptr<quorvel::ICamera> camera = session.camera;
        const quorvel::CameraDescription& description = camera->description();
        return makeCameraDescriptionObject(env, description, std::move(camera));
    });
}

}  // namespace quorvel_native::js
