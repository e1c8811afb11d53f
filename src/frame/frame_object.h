// The JavaScript frame object that carries a polarity frame, live and in
// playback: {width, height, sequence, timestampUs, format, buffer}, in that
// order. `buffer` is a new ArrayBuffer holding a copy of the bytes, which the
// caller owns; later frames never change it. Throws ModuleError when the
// object or its buffer cannot be made (the call then returns no frame).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <vector>

namespace quorvel_native {

napi_value makeFrameObject(napi_env env, std::uint16_t width, std::uint16_t height,
                           std::uint64_t sequence, std::uint64_t timestampUs,
                           const std::vector<std::uint8_t>& bytes);

}  // namespace quorvel_native
