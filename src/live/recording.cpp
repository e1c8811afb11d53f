// startRecording and stopRecording: the driver records the live output; the
// module starts the stream first when it is not running, and hands over the
// path in the byte form the driver's file functions take.
#include <mutex>
#include <string>

#include "base/ansi_path.h"
#include "base/call_frame.h"
#include "live/live_bindings.h"
#include "live/live_stream.h"

namespace quorvel_native::js {

napi_value startRecording(napi_env env, napi_callback_info info, CameraSession& session,
                          LiveFrameAccumulator& frame) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 1);
        requireArguments(arguments, 1, "startRecording requires a file path");
        const std::string path = readStringArgument(env, arguments[0]);

        std::lock_guard<std::mutex> lock(session.mutex);
        // Unlike startLive, no reopening by the remembered serial: recording
        // starts only on a camera the viewer has open.
        if (!session.camera) throw ModuleError("no Quorvel camera is open");
        // A stream that does not start does not stop the request: the driver
        // decides whether it can record.
        if (!session.streaming) startCameraStream(session, frame);

        // A second call while recording asks the driver again, for the new
        // path; `recording` takes the new answer. A path holding a NUL byte
        // names no file: the driver's file functions would stop reading it
        // at the NUL and record into another file, so it is refused as the
        // driver refuses a path it cannot write.
        const bool namesAFile = path.find('\0') == std::string::npos;
        session.recording = namesAFile && session.camera->startRecording(utf8ToAnsiPath(path));
        return makeBoolean(env, session.recording);
    });
}

napi_value stopRecording(napi_env env, napi_callback_info, CameraSession& session) {
    return callBoundary(env, [&] {
        std::lock_guard<std::mutex> lock(session.mutex);
        if (session.camera && session.recording) session.camera->stopRecording();
        // The stream goes on.
        session.recording = false;
        return makeBoolean(env, true);
    });
}

}  // namespace quorvel_native::js
