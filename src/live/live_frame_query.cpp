// getLatestFrame: the viewer polls with the sequence number it already has
// and receives a copy of the newest live frame only when it is newer.
#include "base/call_frame.h"
#include "frame/frame_object.h"
#include "live/live_bindings.h"

namespace quorvel_native::js {

napi_value getLatestFrame(napi_env env, napi_callback_info info, LiveFrameAccumulator& frame) {
    return callBoundary(env, [&] {
        const ArgumentList arguments = readCallArguments(env, info, 1);
        const std::uint64_t last =
            arguments.empty() ? 0 : readUnsigned64Argument(env, arguments[0]);

        std::lock_guard<std::mutex> lock(frame.mutex);
        if (frame.published.empty() || frame.sequence == 0 || frame.sequence <= last) {
            return makeNull(env);
        }
        return makeFrameObject(env, frame.width, frame.height, frame.sequence, frame.timestampUs,
                               frame.published);
    });
}

}  // namespace quorvel_native::js
