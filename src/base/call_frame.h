// The call frame shared by every exported function: reading arguments,
// building results, and the error boundary that turns a C++ failure into a
// thrown JavaScript Error.
//
// Order inside a binding: read the arguments (before any lock), lock the
// record, work, build the result with the lock still held, unlock, return.
// Everything here runs on the calling environment's JavaScript thread.
//
// Every Node-API status is checked: a call that fails (no memory for an
// ArrayBuffer, an exception a script's setter threw) throws ModuleError
// naming the call, so that a half-built result is never returned; where a
// JavaScript exception is pending already, that one reaches the caller.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "base/module_error.h"
#include "base/number_conversion.h"

namespace quorvel_native {

// One handle per argument the caller passed; entries past the asked-for
// count are empty handles that are never read.
using ArgumentList = std::vector<napi_value>;

ArgumentList readCallArguments(napi_env env, napi_callback_info info, std::size_t askedFor);

// Throws ModuleError unless `status` is napi_ok; `call` names the Node-API
// function, for the message.
void checkStatus(napi_env env, napi_status status, const char* call);

// The UTF-8 bytes of a JavaScript string; the empty string for any other
// value.
std::string readStringArgument(napi_env env, napi_value value);

// The value as a double; 0 for a value that is not a number.
double readNumberArgument(napi_env env, napi_value value);

// The value as an unsigned 64-bit integer: raised to 0, truncated, saturated.
inline std::uint64_t readUnsigned64Argument(napi_env env, napi_value value) {
    return toUnsigned64(readNumberArgument(env, value));
}

// The value as a boolean; false for a value that is not a boolean.
bool readBoolArgument(napi_env env, napi_value value);

bool isNumberValue(napi_env env, napi_value value);
bool isStringValue(napi_env env, napi_value value);

// Throws ModuleError(message) when the caller passed fewer than `count`
// arguments. Called first in a binding, before any lock.
void requireArguments(const ArgumentList& arguments, std::size_t count, const char* message);

napi_value makeUndefined(napi_env env);
napi_value makeNull(napi_env env);
napi_value makeBoolean(napi_env env, bool value);
napi_value makeNumber(napi_env env, double value);
inline napi_value makeUnsignedNumber(napi_env env, std::uint64_t value) {
    return makeNumber(env, toJsNumber(value));
}
napi_value makeString(napi_env env, const std::string& value);
napi_value makeObject(napi_env env);
napi_value makeArray(napi_env env);
napi_value makeArray(napi_env env, std::size_t length);
void setProperty(napi_env env, napi_value object, const char* name, napi_value value);
// The same with a key made once (makeString) for many objects.
void setProperty(napi_env env, napi_value object, napi_value key, napi_value value);
void setElement(napi_env env, napi_value array, std::uint32_t index, napi_value value);
// A plain object holding `count` properties keys[i] = values[i], in that
// order, as an object literal would (defined, so that no setter a script
// put on Object.prototype runs): one host call for them all, for results
// of many objects.
napi_value makeObjectOf(napi_env env, const napi_value* keys, const napi_value* values, std::size_t count);

// Throws `message` as a JavaScript Error without a code; returns undefined,
// which is what a failed function returns. Never throws (a JavaScript
// exception already pending stays the one thrown).
napi_value throwJsError(napi_env env, const std::string& message) noexcept;

// Runs a binding's body. Any exception, of the standard family or not, is
// caught here and thrown to JavaScript with its message ("unknown error" for
// one that carries none); the function then returns undefined. Locks taken in
// the body are released by the unwinding before this handler runs.
template <typename Body>
napi_value callBoundary(napi_env env, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        return throwJsError(env, error.what());
    } catch (...) {
        return throwJsError(env, "unknown error");
    }
}

}  // namespace quorvel_native
