/*
 * Wraps the Node-API calls that read arguments, build JavaScript values and raise errors, so that
 * calling code deals in C++ values and exceptions rather than status codes. A callback's arguments
 * are fetched as a list, checked for number, then converted one by one; results are built by the
 * make and set functions. Nearly all of them pass their status through one check that turns a
 * failure into a ModuleError. The exception is the function that raises the JavaScript error
 * itself, which must not throw. No state is kept here between calls.
 */
#include "base/call_frame.h"

namespace quorvel_native {

void checkStatus(napi_env env, napi_status status, const char* call) {
    if (status == napi_ok) return;
    const napi_extended_error_info* info = nullptr;
    // The error details must be fetched before any other Node-API call on this environment,
    // because the next call may overwrite them.
    const char* reason = napi_get_last_error_info(env, &info) == napi_ok && info != nullptr && info->error_message != nullptr
                             ? info->error_message
                             : "unknown reason";
    throw ModuleError(std::string(call) + " failed: " + reason);
}

ArgumentList readCallArguments(napi_env env, napi_callback_info info, std::size_t askedFor) {
    ArgumentList arguments(askedFor, nullptr);
    std::size_t count = askedFor;
    checkStatus(env, napi_get_cb_info(env, info, &count, arguments.data(), nullptr, nullptr), "napi_get_cb_info");
    // The host reports how many were passed: fewer shrink the list, more grow
    // it with empty handles that nobody reads.
    arguments.resize(count, nullptr);
    return arguments;
}

// A value of another type, or a null handle, gives an empty string rather than an error, so a
// caller that must tell the two apart checks isStringValue first.
std::string readStringArgument(napi_env env, napi_value value) {
    if (!isStringValue(env, value)) return std::string();
    std::size_t length = 0;
    checkStatus(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length), "napi_get_value_string_utf8");
    // The reported length leaves out the terminating NUL, which the second call also writes: "abc"
    // reports 3, needs a buffer of 4, and is cut back to the 3 bytes written.
    std::string text(length + 1, '\0');
    std::size_t written = 0;
    checkStatus(env, napi_get_value_string_utf8(env, value, text.data(), text.size(), &written),
                "napi_get_value_string_utf8");
    text.resize(written);
    return text;
}

// Zero stands for a missing or non-numeric argument as well as for a real 0. NaN and infinities
// are numbers in JavaScript and pass through, so range checks are left to the caller.
double readNumberArgument(napi_env env, napi_value value) {
    if (!isNumberValue(env, value)) return 0.0;
    double number = 0.0;
    checkStatus(env, napi_get_value_double(env, value, &number), "napi_get_value_double");
    return number;
}

namespace {
bool hasType(napi_env env, napi_value value, napi_valuetype wanted) {
    // Entries added when the argument list grew are null handles; they count as no type at all and
    // never reach napi_typeof.
    if (value == nullptr) return false;
    napi_valuetype type = napi_undefined;
    checkStatus(env, napi_typeof(env, value, &type), "napi_typeof");
    return type == wanted;
}
}  // namespace

bool readBoolArgument(napi_env env, napi_value value) {
    if (!hasType(env, value, napi_boolean)) return false;
    bool flag = false;
    checkStatus(env, napi_get_value_bool(env, value, &flag), "napi_get_value_bool");
    return flag;
}

bool isNumberValue(napi_env env, napi_value value) { return hasType(env, value, napi_number); }
bool isStringValue(napi_env env, napi_value value) { return hasType(env, value, napi_string); }

// Counts the arguments passed, not their types: with a count of 1, an explicit undefined is
// enough, while an empty call throws.
void requireArguments(const ArgumentList& arguments, std::size_t count, const char* message) {
    if (arguments.size() < count) throw ModuleError(message);
}

napi_value makeUndefined(napi_env env) {
    napi_value result = nullptr;
    checkStatus(env, napi_get_undefined(env, &result), "napi_get_undefined");
    return result;
}

napi_value makeNull(napi_env env) {
    napi_value result = nullptr;
    checkStatus(env, napi_get_null(env, &result), "napi_get_null");
    return result;
}

napi_value makeBoolean(napi_env env, bool value) {
    napi_value result = nullptr;
    checkStatus(env, napi_get_boolean(env, value, &result), "napi_get_boolean");
    return result;
}

napi_value makeNumber(napi_env env, double value) {
    napi_value result = nullptr;
    checkStatus(env, napi_create_double(env, value, &result), "napi_create_double");
    return result;
}

napi_value makeString(napi_env env, const std::string& value) {
    napi_value result = nullptr;
    // Passing the size keeps any NUL bytes inside the text.
    checkStatus(env, napi_create_string_utf8(env, value.data(), value.size(), &result), "napi_create_string_utf8");
    return result;
}

napi_value makeObject(napi_env env) {
    napi_value result = nullptr;
    checkStatus(env, napi_create_object(env, &result), "napi_create_object");
    return result;
}

napi_value makeArray(napi_env env) {
    napi_value result = nullptr;
    checkStatus(env, napi_create_array(env, &result), "napi_create_array");
    return result;
}

napi_value makeArray(napi_env env, std::size_t length) {
    napi_value result = nullptr;
    checkStatus(env, napi_create_array_with_length(env, length, &result), "napi_create_array_with_length");
    return result;
}

void setProperty(napi_env env, napi_value object, const char* name, napi_value value) {
    checkStatus(env, napi_set_named_property(env, object, name, value), "napi_set_named_property");
}

void setProperty(napi_env env, napi_value object, napi_value key, napi_value value) {
    checkStatus(env, napi_set_property(env, object, key, value), "napi_set_property");
}

void setElement(napi_env env, napi_value array, std::uint32_t index, napi_value value) {
    checkStatus(env, napi_set_element(env, array, index, value), "napi_set_element");
}

napi_value makeObjectOf(napi_env env, const napi_value* keys, const napi_value* values, std::size_t count) {
    // Few enough for the stack: the builders make objects of a handful of
    // properties.
    constexpr std::size_t kMost = 8;
    // Must come before the loop, which would otherwise write past the fixed array: 8 properties
    // pass, 9 throw.
    if (count > kMost) throw ModuleError("makeObjectOf: too many properties");
    napi_property_descriptor descriptors[kMost] = {};
    for (std::size_t i = 0; i < count; ++i) {
        descriptors[i].name = keys[i];
        descriptors[i].value = values[i];
        // Makes the properties writable, enumerable and configurable, as plain assignment would;
        // the default attributes would make them read-only and hidden from enumeration.
        descriptors[i].attributes = napi_default_jsproperty;
    }
    napi_value object = makeObject(env);
    checkStatus(env, napi_define_properties(env, object, count, descriptors), "napi_define_properties");
    return object;
}

napi_value throwJsError(napi_env env, const std::string& message) noexcept {
    // A failure here leaves the exception that is pending, if any, to the
    // caller: there is nothing better to report.
    napi_throw_error(env, nullptr, message.c_str());
    // The status is not checked through checkStatus, since an exception leaving this noexcept
    // function would end the process; if the call fails, a null handle is returned.
    napi_value undefined = nullptr;
    napi_get_undefined(env, &undefined);
    return undefined;
}

}  // namespace quorvel_native
