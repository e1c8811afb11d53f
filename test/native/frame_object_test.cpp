// The frame object and the call frame's result builders on a fake host
// whose calls can fail: a failure becomes the module's error at the
// boundary, never an object without what it should hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/call_frame.h"
#include "fake_node_api.h"
#include "frame/frame_object.h"

namespace {

using quorvel_native::callBoundary;
using quorvel_native::makeFrameObject;

// One byte for each pixel of the 3 x 2 frame that the tests build.
const std::vector<std::uint8_t> kBytes = {0, 1, 2, 2, 1, 0};

// Reads the names straight from the record, since its property list keeps the order of setting,
// which a lookup by name would not show.
TEST(FrameObject, HoldsItsPropertiesInOrderAndACopyOfTheBytes) {
    napi_env env = fake_node_api::reset();
    napi_value frame = makeFrameObject(env, 3, 2, 7, 33333, kBytes);
    std::vector<std::string> names;
    for (const auto& [name, value] : fake_node_api::valueOf(frame)->properties) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"width", "height", "sequence", "timestampUs", "format", "buffer"}));
    EXPECT_EQ(fake_node_api::property(frame, "sequence")->number, 7);
    EXPECT_EQ(fake_node_api::property(frame, "format")->text, "luma8-polarity");
    EXPECT_EQ(fake_node_api::property(frame, "buffer")->bytes, kBytes);
}

// Runs the build once for each Node-API function it depends on. A call added to makeFrameObject
// needs its name in this list to be covered.
TEST(FrameObject, EveryFailingCallOfTheBuildFailsTheCallWithTheModulesError) {
    // [the call that fails, how the boundary reports it]
    const std::vector<std::string> calls = {"napi_create_object", "napi_create_double", "napi_create_string_utf8",
                                            "napi_set_named_property", "napi_create_arraybuffer"};
    for (const std::string& call : calls) {
        // Starts each pass with an empty `thrown`, so the count of 1 below belongs to this call
        // alone.
        napi_env env = fake_node_api::reset();
        fake_node_api::host().failing = call;
        bool builtFrame = false;
        callBoundary(env, [&] {
            napi_value frame = makeFrameObject(env, 3, 2, 7, 33333, kBytes);
            // Reached only if makeFrameObject returns, so a false flag afterwards shows that the
            // failure left it by an exception.
            builtFrame = true;
            return frame;
        });
        EXPECT_FALSE(builtFrame) << call;
        // An ASSERT, because the next line reads element 0 and must not run on an empty list.
        ASSERT_EQ(fake_node_api::host().thrown.size(), 1u) << call;
        // The text after "failed: " is the message that enter puts in the last error, so this also
        // checks that the boundary error carries the host's own reason.
        EXPECT_EQ(fake_node_api::host().thrown[0], call + " failed: the fake host refuses");
    }
}

// Here napi_create_arraybuffer returns napi_ok with null data, so checking the status alone would
// miss it. Six bytes then have nowhere to go, while a 0 x 0 frame has none to copy.
TEST(FrameObject, ABufferWithoutMemoryFailsTheCall) {
    napi_env env = fake_node_api::reset();
    fake_node_api::host().arrayBufferWithoutData = true;
    EXPECT_THROW(makeFrameObject(env, 3, 2, 7, 33333, kBytes), quorvel_native::ModuleError);
    // An empty frame needs no memory.
    fake_node_api::reset();
    // Set again because reset() has just cleared it. The env from the first reset() still serves,
    // as each reset() returns the same pointer.
    fake_node_api::host().arrayBufferWithoutData = true;
    EXPECT_NO_THROW(makeFrameObject(env, 0, 0, 1, 0, {}));
}

// A value of the wrong type gives "" or 0.0, but a host call that fails throws. Both values are
// made before `failing` is set and are read again afterwards, so there must be no reset() in
// between.
TEST(CallFrame, ArgumentsOfAnotherTypeReadAsTheirDefaultsButAFailingReadFails) {
    napi_env env = fake_node_api::reset();
    napi_value number = quorvel_native::makeNumber(env, 2.5);
    napi_value text = quorvel_native::makeString(env, "play");
    EXPECT_EQ(quorvel_native::readStringArgument(env, number), "");
    EXPECT_EQ(quorvel_native::readNumberArgument(env, text), 0.0);
    EXPECT_EQ(quorvel_native::readStringArgument(env, text), "play");
    EXPECT_EQ(quorvel_native::readNumberArgument(env, number), 2.5);
    // Reading a string makes both calls, first for the type and then for the text; each is failed
    // in turn.
    for (const char* call : {"napi_typeof", "napi_get_value_string_utf8"}) {
        fake_node_api::host().failing = call;
        EXPECT_THROW(quorvel_native::readStringArgument(env, text), quorvel_native::ModuleError) << call;
    }
    fake_node_api::host().failing = "napi_get_value_double";
    EXPECT_THROW(quorvel_native::readNumberArgument(env, number), quorvel_native::ModuleError);
}

}  // namespace
