// Reading the arguments of a harness function and making its results: what
// every JavaScript-visible function of the harness shares.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace harness {

inline std::vector<napi_value> arguments(napi_env env, napi_callback_info info, std::size_t count) {
    std::vector<napi_value> args(count, nullptr);
    napi_get_cb_info(env, info, &count, args.data(), nullptr, nullptr);
    args.resize(count);
    return args;
}

inline std::string stringOf(napi_env env, napi_value value) {
    std::size_t length = 0;
    napi_get_value_string_utf8(env, value, nullptr, 0, &length);
    std::string text(length + 1, '\0');
    napi_get_value_string_utf8(env, value, text.data(), text.size(), &length);
    text.resize(length);
    return text;
}

inline double numberOf(napi_env env, napi_value value) {
    double number = 0;
    napi_get_value_double(env, value, &number);
    return number;
}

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

inline napi_value arrayBufferOf(napi_env env, const void* bytes, std::size_t size) {
    void* data = nullptr;
    napi_value buffer = nullptr;
    napi_create_arraybuffer(env, size, &data, &buffer);
    if (size != 0) std::memcpy(data, bytes, size);
    return buffer;
}

inline napi_value undefinedValue(napi_env env) {
    napi_value result = nullptr;
    napi_get_undefined(env, &result);
    return result;
}

// Runs `body`; a failure becomes a thrown JavaScript error.
template <typename Body>
napi_value guarded(napi_env env, Body&& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        napi_throw_error(env, nullptr, error.what());
    } catch (...) {
        napi_throw_error(env, nullptr, "harness failure");
    }
    return undefinedValue(env);
}

}  // namespace harness
