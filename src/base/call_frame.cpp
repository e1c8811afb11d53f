/*
 * Carries values across the Node-API boundary for the bindings. Arguments come in through
 * readCallArguments, are counted by requireArguments and converted by the read functions, while
 * the make and set functions build the result. Apart from the type test, the status codes are not
 * looked at: each output starts from a default, so a failed read yields that default and a failed
 * make yields an empty handle. No state is kept between calls.
 */
#include "base/call_frame.h"

namespace quorvel_native {

ArgumentList readCallArguments(napi_env env, napi_callback_info info, std::size_t askedFor) {
    ArgumentList arguments(askedFor, nullptr);
    std::size_t count = askedFor;
    // `count` goes in as the capacity of the list and comes back as the number of arguments the
    // caller passed. With askedFor 1 and a call without arguments it returns as 0, the list
    // shrinks to empty, and requireArguments can tell that the argument is missing.
    napi_get_cb_info(env, info, &count, arguments.data(), nullptr, nullptr);
    // The host reports how many were passed: fewer shrink the list, more grow
    // it with empty handles that nobody reads.
    arguments.resize(count, nullptr);
    return arguments;
}

std::string readStringArgument(napi_env env, napi_value value) {
    std::size_t length = 0;
    // The first call only measures, without the terminating NUL, and the second copies. For "abc"
    // the length is 3, the buffer 4 bytes and `written` 3, so the resize drops the NUL. For a
    // non-string both calls fail and leave the zeros, which gives the empty string.
    napi_get_value_string_utf8(env, value, nullptr, 0, &length);
    std::string text(length + 1, '\0');
    std::size_t written = 0;
    napi_get_value_string_utf8(env, value, text.data(), text.size(), &written);
    text.resize(written);
    return text;
}

double readNumberArgument(napi_env env, napi_value value) {
    double number = 0.0;
    napi_get_value_double(env, value, &number);
    return number;
}

bool readBoolArgument(napi_env env, napi_value value) {
    bool flag = false;
    napi_get_value_bool(env, value, &flag);
    return flag;
}

namespace {
bool hasType(napi_env env, napi_value value, napi_valuetype wanted) {
    napi_valuetype type = napi_undefined;
    if (value == nullptr || napi_typeof(env, value, &type) != napi_ok) return false;
    return type == wanted;
}
}  // namespace

bool isNumberValue(napi_env env, napi_value value) { return hasType(env, value, napi_number); }
bool isStringValue(napi_env env, napi_value value) { return hasType(env, value, napi_string); }

void requireArguments(const ArgumentList& arguments, std::size_t count, const char* message) {
    // Counts what was passed, not what it holds: an explicit undefined satisfies the check, so the
    // type tests remain the binding's task.
    if (arguments.size() < count) throw ModuleError(message);
}

napi_value makeUndefined(napi_env env) {
    napi_value result = nullptr;
    napi_get_undefined(env, &result);
    return result;
}

napi_value makeNull(napi_env env) {
    napi_value result = nullptr;
    napi_get_null(env, &result);
    return result;
}

napi_value makeBoolean(napi_env env, bool value) {
    napi_value result = nullptr;
    napi_get_boolean(env, value, &result);
    return result;
}

napi_value makeNumber(napi_env env, double value) {
    napi_value result = nullptr;
    napi_create_double(env, value, &result);
    return result;
}

napi_value makeString(napi_env env, const std::string& value) {
    napi_value result = nullptr;
    // The length is passed explicitly, so a NUL byte inside the text does not end it.
    napi_create_string_utf8(env, value.data(), value.size(), &result);
    return result;
}

napi_value makeObject(napi_env env) {
    napi_value result = nullptr;
    napi_create_object(env, &result);
    return result;
}

napi_value makeArray(napi_env env) {
    napi_value result = nullptr;
    napi_create_array(env, &result);
    return result;
}

napi_value makeArray(napi_env env, std::size_t length) {
    napi_value result = nullptr;
    napi_create_array_with_length(env, length, &result);
    return result;
}

void setProperty(napi_env env, napi_value object, const char* name, napi_value value) {
    napi_set_named_property(env, object, name, value);
}

void setElement(napi_env env, napi_value array, std::uint32_t index, napi_value value) {
    napi_set_element(env, array, index, value);
}

napi_value throwJsError(napi_env env, const std::string& message) {
    // This only marks the exception as pending: C++ carries on, and JavaScript sees the Error once
    // the callback returns. The message ends at its first NUL byte.
    napi_throw_error(env, nullptr, message.c_str());
    return makeUndefined(env);
}

}  // namespace quorvel_native
