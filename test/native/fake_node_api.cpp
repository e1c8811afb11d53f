/*
 * Answers Node-API calls from plain records in memory. The functions that make values store a
 * Value in the one Host behind host() and hand out its address as the napi_value; the getters and
 * setters cast that handle back and work on the record directly. Most calls first pass through
 * enter, which compares their name with host().failing, so a test picks the call to fail before it
 * runs the code under test. A test begins with reset(), makes its values, and then reads them
 * through valueOf and property.
 */
#include "fake_node_api.h"

#include <cstring>

namespace fake_node_api {

namespace {
// Only the address is used: reset() returns it as a non-null env, and the functions here ignore
// the env they are given.
int envTag = 0;
// Written by enter alone, so a napi_invalid_arg from setNamed or a fixed napi_generic_failure
// leaves the earlier message in place.
napi_extended_error_info lastError{};

Value ofType(napi_valuetype type) {
    Value value;
    value.type = type;
    return value;
}

// The host owns the record. Holding it by unique_ptr keeps its address fixed when the vector
// grows, so handles given out earlier stay valid until reset().
napi_value make(Value value) {
    host().values.push_back(std::make_unique<Value>(std::move(value)));
    return reinterpret_cast<napi_value>(host().values.back().get());
}

// The status of a call to `name`: a failure when the test asked for one.
napi_status enter(const char* name) {
    // An empty `failing` matches no call, since the names passed in are not empty. The match stays
    // in force until the test changes it, so repeated calls of that name fail too.
    if (host().failing == name) {
        lastError.error_message = "the fake host refuses";
        lastError.error_code = napi_generic_failure;
        return napi_generic_failure;
    }
    return napi_ok;
}

// A call of `name` that makes `value`, unless the test has it fail.
napi_status made(const char* name, Value value, napi_value* result) {
    // On failure nothing is stored and *result is left untouched.
    if (napi_status s = enter(name); s != napi_ok) return s;
    *result = make(std::move(value));
    return napi_ok;
}

// Links the stored record without copying it, so later changes to the value show through the
// object. Setting a name twice appends a second entry instead of replacing the first, and
// property() then finds the first one.
napi_status setNamed(napi_value object, const std::string& name, napi_value value) {
    if (object == nullptr || value == nullptr) return napi_invalid_arg;
    valueOf(object)->properties.emplace_back(name, valueOf(value));
    return napi_ok;
}
}  // namespace

Host& host() {
    static Host instance;
    return instance;
}

// Destroys the values made so far, so napi_values and Value pointers from before the call must not
// be used after it. It also clears `failing`, `arrayBufferWithoutData` and `thrown`; a test that
// needs them sets them after this call.
napi_env reset() {
    host() = Host{};
    return reinterpret_cast<napi_env>(&envTag);
}

Value* valueOf(napi_value value) { return reinterpret_cast<Value*>(value); }

// Searches in the order of setting. The object must not be null, as it is dereferenced without a
// check.
Value* property(napi_value object, const std::string& name) {
    for (const auto& [key, value] : valueOf(object)->properties) {
        if (key == name) return value;
    }
    return nullptr;
}

}  // namespace fake_node_api

using fake_node_api::enter;
using fake_node_api::made;
using fake_node_api::make;
using fake_node_api::ofType;
using fake_node_api::Value;
using fake_node_api::valueOf;

extern "C" {

napi_status napi_get_last_error_info(napi_env, const napi_extended_error_info** result) {
    *result = &fake_node_api::lastError;
    return napi_ok;
}

napi_status napi_get_cb_info(napi_env, napi_callback_info, size_t* argc, napi_value*, napi_value*, void**) {
    if (napi_status s = enter("napi_get_cb_info"); s != napi_ok) return s;
    // Reports a call without arguments; the argument array, `this` and the data pointer are left
    // unwritten.
    if (argc != nullptr) *argc = 0;
    return napi_ok;
}

napi_status napi_typeof(napi_env, napi_value value, napi_valuetype* result) {
    if (napi_status s = enter("napi_typeof"); s != napi_ok) return s;
    *result = valueOf(value)->type;
    return napi_ok;
}

// Follows Node-API's two-step reading: a null buf asks for the length without the terminator, and
// a second call copies. The value's type is not checked, so a number reads as empty text.
napi_status napi_get_value_string_utf8(napi_env, napi_value value, char* buf, size_t bufsize, size_t* result) {
    if (napi_status s = enter("napi_get_value_string_utf8"); s != napi_ok) return s;
    const std::string& text = valueOf(value)->text;
    if (buf == nullptr) {
        *result = text.size();
        return napi_ok;
    }
    // One byte is kept for the terminator: "play" with a bufsize of 3 copies "pl" and reports 2. A
    // bufsize of 0 is handled apart because 0 - 1 would wrap to the largest size_t and allow a
    // full copy.
    const size_t copied = bufsize == 0 ? 0 : std::min(text.size(), bufsize - 1);
    std::memcpy(buf, text.data(), copied);
    if (bufsize != 0) buf[copied] = '\0';
    if (result != nullptr) *result = copied;
    return napi_ok;
}

// Gives the record's field whatever its type, so a string reads as 0 with napi_ok, where a real
// host would return napi_number_expected. Callers have to check the type with napi_typeof first.
napi_status napi_get_value_double(napi_env, napi_value value, double* result) {
    if (napi_status s = enter("napi_get_value_double"); s != napi_ok) return s;
    *result = valueOf(value)->number;
    return napi_ok;
}

napi_status napi_get_value_bool(napi_env, napi_value value, bool* result) {
    if (napi_status s = enter("napi_get_value_bool"); s != napi_ok) return s;
    *result = valueOf(value)->flag;
    return napi_ok;
}

napi_status napi_get_undefined(napi_env, napi_value* result) {
    return made("napi_get_undefined", ofType(napi_undefined), result);
}

napi_status napi_get_null(napi_env, napi_value* result) { return made("napi_get_null", ofType(napi_null), result); }

napi_status napi_get_boolean(napi_env, bool value, napi_value* result) {
    Value flag = ofType(napi_boolean);
    flag.flag = value;
    return made("napi_get_boolean", std::move(flag), result);
}

napi_status napi_create_double(napi_env, double value, napi_value* result) {
    Value number = ofType(napi_number);
    number.number = value;
    return made("napi_create_double", std::move(number), result);
}

// With an explicit length the text may contain NUL bytes; NAPI_AUTO_LENGTH needs a NUL-terminated
// str.
napi_status napi_create_string_utf8(napi_env, const char* str, size_t length, napi_value* result) {
    Value text = ofType(napi_string);
    text.text = length == NAPI_AUTO_LENGTH ? std::string(str) : std::string(str, length);
    return made("napi_create_string_utf8", std::move(text), result);
}

napi_status napi_create_object(napi_env, napi_value* result) {
    return made("napi_create_object", ofType(napi_object), result);
}

// An array is an ordinary object record here, as napi_typeof reports arrays as objects too. Its
// elements become properties named by their index.
napi_status napi_create_array(napi_env, napi_value* result) {
    return made("napi_create_array", ofType(napi_object), result);
}

napi_status napi_create_array_with_length(napi_env, size_t, napi_value* result) {
    return made("napi_create_array_with_length", ofType(napi_object), result);
}

napi_status napi_create_arraybuffer(napi_env, size_t byte_length, void** data, napi_value* result) {
    // Calls enter itself instead of going through made(), because there is a second output to fill
    // from the stored record.
    if (napi_status s = enter("napi_create_arraybuffer"); s != napi_ok) return s;
    Value made = ofType(napi_object);
    made.isArrayBuffer = true;
    // The bytes start as zeros and are stored even when arrayBufferWithoutData makes *data null,
    // so the call then reports success with a buffer but no address to write to.
    made.bytes.assign(byte_length, 0);
    *result = make(std::move(made));
    *data = fake_node_api::host().arrayBufferWithoutData ? nullptr : valueOf(*result)->bytes.data();
    return napi_ok;
}

napi_status napi_set_named_property(napi_env, napi_value object, const char* utf8name, napi_value value) {
    if (napi_status s = enter("napi_set_named_property"); s != napi_ok) return s;
    return fake_node_api::setNamed(object, utf8name, value);
}

napi_status napi_set_property(napi_env, napi_value object, napi_value key, napi_value value) {
    if (napi_status s = enter("napi_set_property"); s != napi_ok) return s;
    return fake_node_api::setNamed(object, valueOf(key)->text, value);
}

napi_status napi_set_element(napi_env, napi_value object, uint32_t index, napi_value value) {
    if (napi_status s = enter("napi_set_element"); s != napi_ok) return s;
    // Index 2 becomes the property "2". Entries stay in the order of the calls, not sorted by
    // index.
    return fake_node_api::setNamed(object, std::to_string(index), value);
}

napi_status napi_define_properties(napi_env, napi_value object, size_t count,
                                   const napi_property_descriptor* properties) {
    if (napi_status s = enter("napi_define_properties"); s != napi_ok) return s;
    // Stops at the first descriptor that fails and keeps the properties set before it. A
    // descriptor with a null value, such as one for a method or accessor, gives napi_invalid_arg.
    for (size_t i = 0; i < count; ++i) {
        // As in Node-API, a descriptor carries its name either as a C string or as a string value.
        const std::string name = properties[i].utf8name != nullptr ? properties[i].utf8name : valueOf(properties[i].name)->text;
        if (napi_status s = fake_node_api::setNamed(object, name, properties[i].value); s != napi_ok) return s;
    }
    return napi_ok;
}

// Scripts do not run on the fake host: what a host that refuses to compile
// does.
napi_status napi_run_script(napi_env, napi_value, napi_value*) { return napi_generic_failure; }

// Stays false even after napi_throw_error, which records its message without making an exception
// pending.
napi_status napi_is_exception_pending(napi_env, bool* result) {
    *result = false;
    return napi_ok;
}

napi_status napi_get_and_clear_last_exception(napi_env, napi_value* result) {
    *result = make(ofType(napi_undefined));
    return napi_ok;
}

// Fails without going through enter, so neither `failing` nor the last error plays a part;
// napi_call_function does the same.
napi_status napi_create_typedarray(napi_env, napi_typedarray_type, size_t, napi_value, size_t, napi_value*) {
    return napi_generic_failure;
}

napi_status napi_call_function(napi_env, napi_value, napi_value, size_t, const napi_value*, napi_value*) {
    return napi_generic_failure;
}

// Keeps the message and drops the code. msg must not be null, since a std::string is built from
// it.
napi_status napi_throw_error(napi_env, const char*, const char* msg) {
    fake_node_api::host().thrown.emplace_back(msg);
    return napi_ok;
}

}  // extern "C"
