// The harness's JavaScript face. Test support code (test/support/harness.js)
// wraps these in friendlier calls; scripts arrive as JSON text, event batches
// as packed 16-byte records in an ArrayBuffer.
#include <node_api.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "call_log.h"
#include "event_file_codec.h"
#include "js_values.h"
#include "quorvel/file_reader.h"
#include "quorvel/stream_clock.h"
#include "scripted_camera.h"
#include "scripted_reader.h"
#include "test_clock.h"
#include "test_clock_bindings.h"

namespace harness {
namespace {

// Holds the scripted camera provider and reader factory and registers both with the driver on
// construction. The driver is handed the same shared objects that the functions below change, so
// scripts added later need no new registration.
struct Plugins {
    std::shared_ptr<ScriptedCameraProvider> cameras = std::make_shared<ScriptedCameraProvider>();
    std::shared_ptr<ScriptedReaderFactory> readers = std::make_shared<ScriptedReaderFactory>();
    Plugins() {
        quorvel::addCameraProvider(cameras);
        quorvel::addFileReaderFactory(readers);
    }
};

// The function-local static is built on the first call, once per process even if several threads
// arrive together. The plugins are therefore registered a single time, however often the module is
// initialised.
Plugins& plugins() {
    static Plugins instance;
    return instance;
}

// Copies packed bytes straight into driver records, so the JavaScript layout must equal the memory
// layout of quorvel::EventRecord. Bytes after the last whole record are dropped.
std::vector<quorvel::EventRecord> recordsOf(napi_env env, napi_value value) {
    const std::vector<std::uint8_t> bytes = bytesOf(env, value);
    std::vector<quorvel::EventRecord> records(bytes.size() / sizeof(quorvel::EventRecord));
    // Copied rather than cast, since a byte buffer need not be aligned for a record. The test
    // keeps memcpy from being called with the null pointer that an empty vector may return.
    if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(quorvel::EventRecord));
    return records;
}

// Brings the shared state back to a starting point between tests. The provider and factory stay
// registered; only what scripts put into them is removed.
napi_value reset(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        plugins().cameras->removeAll();
        plugins().readers->removeAll();
        TestClock::instance().release();
        quorvel::setVirtualCameraClock({});
        // Comes last, so that driver calls logged by the steps above do not show up in the next
        // test's log.
        clearCalls();
        return makeUndefined(env);
    });
}

// Takes the whole camera script as one JSON text. Malformed JSON throws before the provider is
// touched, so no half-made camera results.
napi_value addCamera(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 1);
        plugins().cameras->addCamera(Json::parse(readStringArgument(env, args.at(0))));
        return makeUndefined(env);
    });
}

// The first argument selects the camera and the second is JSON text with the changes, parsed
// before the provider is called.
napi_value updateCamera(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 2);
        plugins().cameras->updateCamera(readStringArgument(env, args.at(0)), Json::parse(readStringArgument(env, args.at(1))));
        return makeUndefined(env);
    });
}

// Passes the batch to the provider in the order given and answers with the count it returns, so a
// test can check how many callbacks were reached.
napi_value deliverEvents(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 2);
        const int callbacks = plugins().cameras->deliverEvents(readStringArgument(env, args.at(0)), recordsOf(env, args.at(1)));
        return makeNumber(env, callbacks);
    });
}

// The arguments after the camera are the data rate in bytes per second and then the event rate per
// second; swapping them goes unnoticed, as both are plain numbers. Answers with the provider's
// delivered flag.
napi_value deliverStatistics(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 3);
        quorvel::StatisticsRecord record;
        record.dataRateBytesPerSecond = readUnsigned64Argument(env, args.at(1));
        record.eventRatePerSecond = readUnsigned64Argument(env, args.at(2));
        const bool delivered = plugins().cameras->deliverStatistics(readStringArgument(env, args.at(0)), record);
        return makeBoolean(env, delivered);
    });
}

// Arguments are the path, the script as JSON text and, optionally, the events. Without the third
// argument the reader is added with an empty list of events.
napi_value addReader(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 3);
        plugins().readers->addReader(readStringArgument(env, args.at(0)), Json::parse(readStringArgument(env, args.at(1))),
                                     args.size() > 2 ? recordsOf(env, args[2]) : std::vector<quorvel::EventRecord>{});
        return makeUndefined(env);
    });
}

// readerAttachments(path): {name: ArrayBuffer} of what the scripted readers
// of the path keep ("attachments" in their script).
napi_value readerAttachments(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 1);
        napi_value result = makeObject(env);
        for (const auto& [name, bytes] : plugins().readers->attachments(readStringArgument(env, args.at(0)))) {
            setProperty(env, result, name.c_str(), arrayBufferOf(env, bytes.data(), bytes.size()));
        }
        return result;
    });
}

// setReaderAttachment(path, name, arrayBuffer): replaces what they keep
// under `name`.
napi_value setReaderAttachment(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 3);
        plugins().readers->setAttachment(readStringArgument(env, args.at(0)), readStringArgument(env, args.at(1)),
                                         bytesOf(env, args.at(2)));
        return makeUndefined(env);
    });
}

napi_value calls(napi_env env, napi_callback_info) {
    return callBoundary(env, [&] {
        // loggedCalls returns a vector by value, so this is a snapshot: the array is sized from it
        // once, and calls logged by other threads while it is being filled are not in it.
        const auto entries = loggedCalls();
        napi_value array = makeArray(env, entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            setElement(env, array, static_cast<std::uint32_t>(i), makeString(env, entries[i]));
        }
        return array;
    });
}

// JavaScript reaches this under the name clearCalls, as the table in the module's entry function
// shows.
napi_value clearCallLog(napi_env env, napi_callback_info) {
    clearCalls();
    return makeUndefined(env);
}

// readEventFile(path, startUs, durationUs): opens the file with the driver's
// own reader and answers {width, height, startUs, endUs, eventCount, events}
// with the events of [startUs, startUs + durationUs) packed as records, or
// null when no reader knows the file. Lets tests check what a recording
// holds.
napi_value readEventFile(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 3);
        const auto reader = quorvel::EvFileReader::createFileReader(readStringArgument(env, args.at(0)));
        if (!reader) return makeNull(env);
        // The getters fill these through references. Starting from zero gives JavaScript a defined
        // number even where a getter leaves its argument alone.
        std::uint64_t startUs = 0, endUs = 0, eventCount = 0;
        reader->getStartTimestamp(startUs);
        reader->getEndTimestamp(endUs);
        reader->getEventCount(eventCount);
        const auto events = reader->readRange(readUnsigned64Argument(env, args.at(1)),
                                              readUnsigned64Argument(env, args.at(2)));
        napi_value result = makeObject(env);
        auto setNumber = [&](const char* name, double value) { setProperty(env, result, name, makeNumber(env, value)); };
        setNumber("width", reader->getWidth());
        setNumber("height", reader->getHeight());
        // JavaScript numbers are doubles, exact for integers up to 2^53. In microseconds that is
        // about 285 years, so present-day Unix times, around 1.7e15, lose nothing.
        setNumber("startUs", static_cast<double>(startUs));
        setNumber("endUs", static_cast<double>(endUs));
        setNumber("eventCount", static_cast<double>(eventCount));
        // readRange may hand back a null pointer or an empty list. Both come out as zero bytes,
        // and the next line then passes a null pointer without touching `events`, so the caller
        // gets an empty ArrayBuffer in either case.
        const std::size_t bytes = events ? events->size() * sizeof(quorvel::EventRecord) : 0;
        setProperty(env, result, "events", arrayBufferOf(env, bytes != 0 ? events->data() : nullptr, bytes));
        return result;
    });
}

// streamedBatches(serial): batches the camera's "autoStream" has delivered so
// far, over all its opens.
napi_value streamedBatches(napi_env env, napi_callback_info info) {
    return callBoundary(env, [&] {
        const ArgumentList args = readCallArguments(env, info, 1);
        // The 64-bit count is converted to a double, which stays exact up to 2^53 batches.
        return makeNumber(env, static_cast<double>(plugins().cameras->streamedBatches(readStringArgument(env, args.at(0)))));
    });
}

}  // namespace
}  // namespace harness

// Node looks this symbol up by name when it loads the module, so it must keep both its name and C
// linkage. Calling plugins() first registers the scripted cameras and readers at load time, before
// a test has called any harness function.
extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
    harness::plugins();
    // Pairs each JavaScript name with its callback. A new function becomes visible to the tests
    // only through a row here; the clock functions are not defined in this file but join the same
    // table.
    const struct {
        const char* name;
        napi_callback callback;
    } functions[] = {
        {"reset", harness::reset},
        {"addCamera", harness::addCamera},
        {"updateCamera", harness::updateCamera},
        {"deliverEvents", harness::deliverEvents},
        {"deliverStatistics", harness::deliverStatistics},
        {"addReader", harness::addReader},
        {"readerAttachments", harness::readerAttachments},
        {"setReaderAttachment", harness::setReaderAttachment},
        {"calls", harness::calls},
        {"clearCalls", harness::clearCallLog},
        {"readEventFile", harness::readEventFile},
        {"streamedBatches", harness::streamedBatches},
        {"clockOffer", harness::clockOffer},
        {"clockNowMs", harness::clockNowMs},
        {"waitingDelays", harness::waitingDelays},
        {"holdClock", harness::holdClock},
        {"releaseClock", harness::releaseClock},
        {"advanceClock", harness::advanceClock},
        {"advanceThroughDelays", harness::advanceThroughDelays},
        {"runClock", harness::runClock},
        {"encodeEventFile", harness::encodeEventFile},
        {"decodeEventFile", harness::decodeEventFile},
    };
    // NAPI_AUTO_LENGTH makes Node measure the zero-terminated name itself. The null data pointer
    // means that callbacks get no state of their own and go through plugins() or other shared
    // objects instead.
    for (const auto& function : functions) {
        napi_value value = nullptr;
        napi_create_function(env, function.name, NAPI_AUTO_LENGTH, function.callback, nullptr, &value);
        napi_set_named_property(env, exports, function.name, value);
    }
    return exports;
}

// Node reads this symbol at load time to learn which Node-API version the module expects, here 8.
extern "C" NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1(void) { return 8; }
