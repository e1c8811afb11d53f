#include "frame/frame_object.h"

#include <cstring>

#include "base/call_frame.h"
#include "frame/polarity_frame.h"

namespace quorvel_native {

napi_value makeFrameObject(napi_env env, std::uint16_t width, std::uint16_t height,
                           std::uint64_t sequence, std::uint64_t timestampUs,
                           const std::vector<std::uint8_t>& bytes) {
    napi_value frame = makeObject(env);
    setProperty(env, frame, "width", makeNumber(env, width));
    setProperty(env, frame, "height", makeNumber(env, height));
    setProperty(env, frame, "sequence", makeUnsignedNumber(env, sequence));
    setProperty(env, frame, "timestampUs", makeUnsignedNumber(env, timestampUs));
    setProperty(env, frame, "format", makeString(env, kPolarityFrameFormat));

    void* data = nullptr;
    napi_value buffer = nullptr;
    // A frame without its bytes is no frame: a buffer that cannot be made
    // fails the call.
    checkStatus(env, napi_create_arraybuffer(env, bytes.size(), &data, &buffer), "napi_create_arraybuffer");
    if (!bytes.empty()) {
        if (data == nullptr) throw ModuleError("napi_create_arraybuffer failed: no memory for the frame");
        std::memcpy(data, bytes.data(), bytes.size());
    }
    setProperty(env, frame, "buffer", buffer);
    return frame;
}

}  // namespace quorvel_native
