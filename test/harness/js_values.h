// What the harness's JavaScript functions need beyond the addon's call frame
// (base/call_frame.h), which they share for reading arguments, making results
// and turning a failure into a thrown Error: event batches and encoded files
// cross the boundary as ArrayBuffers.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/call_frame.h"

namespace harness {

using quorvel_native::ArgumentList;
using quorvel_native::callBoundary;
using quorvel_native::makeArray;
using quorvel_native::makeBoolean;
using quorvel_native::makeNull;
using quorvel_native::makeNumber;
using quorvel_native::makeObject;
using quorvel_native::makeString;
using quorvel_native::makeUndefined;
using quorvel_native::readCallArguments;
using quorvel_native::readNumberArgument;
using quorvel_native::readStringArgument;
using quorvel_native::readUnsigned64Argument;
using quorvel_native::setElement;
using quorvel_native::setProperty;

// The bytes of an ArrayBuffer; empty for anything else.
inline std::vector<std::uint8_t> bytesOf(napi_env env, napi_value value) {
    bool isBuffer = false;
    if (value == nullptr || napi_is_arraybuffer(env, value, &isBuffer) != napi_ok || !isBuffer) return {};
    void* data = nullptr;
    std::size_t length = 0;
    napi_get_arraybuffer_info(env, value, &data, &length);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

// A new ArrayBuffer holding a copy of `size` bytes.
inline napi_value arrayBufferOf(napi_env env, const void* bytes, std::size_t size) {
    void* data = nullptr;
    napi_value buffer = nullptr;
    napi_create_arraybuffer(env, size, &data, &buffer);
    if (size != 0) std::memcpy(data, bytes, size);
    return buffer;
}

}  // namespace harness
