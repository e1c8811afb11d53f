// A stand-in for the few Node-API functions that the call frame and the
// frame object call, for C++ tests without a JavaScript host: values are
// plain records that a test can look into, and any one function can be made
// to fail, as a host that has no memory left (or has an exception pending)
// makes it fail.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fake_node_api {

struct Value {
    napi_valuetype type = napi_undefined;
    double number = 0;
    bool flag = false;
    std::string text;
    std::vector<std::pair<std::string, Value*>> properties;  // in the order they were set
    std::vector<std::uint8_t> bytes;                         // an ArrayBuffer's
    bool isArrayBuffer = false;
};

// The fake host: the values made so far, and the function to fail.
struct Host {
    std::vector<std::unique_ptr<Value>> values;
    std::string failing;                  // the name of the function that fails, or empty
    bool arrayBufferWithoutData = false;  // napi_create_arraybuffer succeeds but gives no data
    std::vector<std::string> thrown;      // messages of napi_throw_error
};

Host& host();
// A fresh host; the env to pass.
napi_env reset();
Value* valueOf(napi_value value);
// The property `name` of an object, or null.
Value* property(napi_value object, const std::string& name);

}  // namespace fake_node_api
