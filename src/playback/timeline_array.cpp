/*
 * Turns the timeline into a JavaScript array of objects. The fast path packs all entries into one
 * block of doubles and lets a small compiled script build the objects in a single call, instead of
 * several Node-API calls per entry. Where the script cannot be compiled, the same objects are
 * built property by property, so both paths must keep the same names, order and value types.
 */
#include "playback/timeline_array.h"

#include "base/call_frame.h"

namespace quorvel_native {

namespace {

// Must match the script's step of 5, the keys of the fallback and the writes in makeTimelineArray.
constexpr std::size_t kNumbersPerEntry = 5;

// Reads only what it is given: the entries' numbers and their count (not
// the typed array's length, which a script could redefine), and makes
// nothing but literals, so that what a script did to the globals or the
// prototypes cannot change the result.
constexpr const char* kObjectsOfNumbers =
    "(function (numbers, count) {\n"
    "  const entries = [];\n"
    "  for (let i = 0, k = 0; i < count; ++i, k += 5) {\n"
    "    entries[i] = { timestampUs: numbers[k], eventCount: numbers[k + 1], hasTrigger: numbers[k + 2] !== 0,\n"
    "                   triggerId: numbers[k + 3], triggerPolarity: numbers[k + 4] };\n"
    "  }\n"
    "  return entries;\n"
    "})";

// The compiled function, or null where the host refuses to compile (code
// generation from strings disallowed): the exception that leaves is cleared.
napi_value objectsOfNumbersFunction(napi_env env) {
    napi_value function = nullptr;
    // The script is a parenthesised function expression, so running it yields the function itself
    // without calling it or defining a global.
    if (napi_run_script(env, makeString(env, kObjectsOfNumbers), &function) == napi_ok) return function;
    bool pending = false;
    // A pending exception would make most later Node-API calls fail, the fallback's included, and
    // would surface in the caller's script.
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
        napi_value ignored = nullptr;
        checkStatus(env, napi_get_and_clear_last_exception(env, &ignored), "napi_get_and_clear_last_exception");
    }
    return nullptr;
}

}  // namespace

napi_value makeTimelineArrayWithPropertyCalls(napi_env env, const std::vector<TimelineEntry>& timeline) {
    // Keys and the two booleans are made once and shared by all entries, which saves calls on a
    // long timeline. The values below must follow the order of the keys.
    const napi_value keys[] = {makeString(env, "timestampUs"), makeString(env, "eventCount"),
                               makeString(env, "hasTrigger"), makeString(env, "triggerId"),
                               makeString(env, "triggerPolarity")};
    const napi_value yes = makeBoolean(env, true);
    const napi_value no = makeBoolean(env, false);
    napi_value array = makeArray(env, timeline.size());
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        const TimelineEntry& entry = timeline[i];
        const napi_value values[] = {makeUnsignedNumber(env, entry.timestampUs), makeNumber(env, entry.eventCount),
                                     entry.hasTrigger ? yes : no, makeNumber(env, entry.triggerId),
                                     makeNumber(env, entry.triggerPolarity)};
        setElement(env, array, static_cast<std::uint32_t>(i), makeObjectOf(env, keys, values, kNumbersPerEntry));
    }
    return array;
}

napi_value makeTimelineArray(napi_env env, const std::vector<TimelineEntry>& timeline) {
    const napi_value function = objectsOfNumbersFunction(env);
    if (function == nullptr) return makeTimelineArrayWithPropertyCalls(env, timeline);
    // Three entries give 15 numbers, or 120 bytes.
    const std::size_t numbers = timeline.size() * kNumbersPerEntry;
    void* data = nullptr;
    napi_value buffer = nullptr;
    checkStatus(env, napi_create_arraybuffer(env, numbers * sizeof(double), &data, &buffer), "napi_create_arraybuffer");
    // An empty timeline may get a null pointer for its zero bytes; that is no failure, as the loop
    // then writes nothing.
    if (numbers != 0 && data == nullptr) throw ModuleError("napi_create_arraybuffer failed: no memory for the timeline");
    double* out = static_cast<double*>(data);
    // The script reads by position: entry 1 starts at number 5, so its trigger flag is number 7.
    // The flag travels as 1 or 0 and becomes a boolean again there.
    for (const TimelineEntry& entry : timeline) {
        *out++ = toJsNumber(entry.timestampUs);
        *out++ = entry.eventCount;
        *out++ = entry.hasTrigger ? 1.0 : 0.0;
        *out++ = entry.triggerId;
        *out++ = entry.triggerPolarity;
    }
    napi_value typed = nullptr;
    // The length counts doubles, not bytes.
    checkStatus(env, napi_create_typedarray(env, napi_float64_array, numbers, buffer, 0, &typed),
                "napi_create_typedarray");
    // The second argument counts entries, not numbers: 3 for 15 numbers.
    const napi_value arguments[] = {typed, makeNumber(env, static_cast<double>(timeline.size()))};
    napi_value result = nullptr;
    checkStatus(env, napi_call_function(env, makeUndefined(env), function, 2, arguments, &result), "napi_call_function");
    return result;
}

}  // namespace quorvel_native
