/*
 * Implements cameras that act out a JSON script. The provider keeps one Script per camera; open()
 * builds a ScriptedCamera sharing that Script, which asks it for the scripted answer on each
 * driver call, while size and tools are read once at construction. Events and statistics reach the
 * registered callbacks either from a test through the provider, run on the camera's driver thread,
 * or from the optional auto stream. Locks are taken in the order provider mutex, then script
 * mutex, and callbacks run with neither the script's nor the camera's mutex held.
 */
#include "scripted_camera.h"

#include <atomic>
#include <stdexcept>

#include "auto_stream.h"
#include "call_log.h"
#include "driver_thread.h"
#include "scripted_tool.h"

namespace harness {

class ScriptedCamera;

// The script of one camera and its open object, shared by the provider and
// the camera (which reads its behaviour from it on every call).
struct ScriptedCameraProvider::Script {
    // Guards json and open. It is not recursive, so the accessors below must not be called while
    // it is held, nor call one another.
    mutable std::mutex mutex;
    Json json;
    // Weak, so the provider does not keep a closed camera alive; the camera holds the Script
    // strongly, and a strong pointer back would form a cycle.
    std::weak_ptr<ScriptedCamera> open;
    // Batches delivered by the auto streams of all of this camera's opens.
    const std::shared_ptr<std::atomic<std::uint64_t>> streamedBatches =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    std::string serial() const {
        std::lock_guard<std::mutex> lock(mutex);
        return valueOr(json, "serial", std::string{});
    }
    std::string behaviour(const char* operation) const {
        std::lock_guard<std::mutex> lock(mutex);
        // An operation without an entry counts as "ok", and so does a script without a "behaviour"
        // object.
        return valueOr(valueOr(json, "behaviour", Json::object()), operation, std::string("ok"));
    }
    quorvel::CameraDescription description() const {
        std::lock_guard<std::mutex> lock(mutex);
        // Read straight from json because serial() would lock the mutex a second time. It is the
        // fallback for "reportedSerial", which lets a camera report another serial than the one it
        // is opened by.
        const std::string serial = valueOr(json, "serial", std::string{});
        return {valueOr(json, "reportedSerial", serial),
                valueOr(json, "product", std::string("Scripted Camera")),
                valueOr(json, "manufacturer", std::string("Harness")),
                valueOr(json, "firmwareVersion", std::string("0.0"))};
    }
};

class ScriptedCamera : public quorvel::ICamera {
public:
    using Script = ScriptedCameraProvider::Script;

    // The base class is initialised before script is moved into script_, and serial_ is read
    // through script_, which is declared ahead of it. Changing that order would use an empty
    // pointer.
    explicit ScriptedCamera(std::shared_ptr<Script> script)
        : ICamera(script->description()), script_(std::move(script)), serial_(script_->serial()) {
        Json tools;
        std::unique_ptr<AutoStreamSettings> streamSettings;
        {
            // Copies what is needed under the lock and releases it before tools and stream are
            // built. A later updateCamera therefore changes neither the size nor the tools of this
            // object, just those of the next open.
            std::lock_guard<std::mutex> lock(script_->mutex);
            width_ = valueOr(script_->json, "width", std::uint16_t{4});
            height_ = valueOr(script_->json, "height", std::uint16_t{2});
            tools = valueOr(script_->json, "tools", Json::array());
            streamSettings = AutoStreamSettings::fromScript(script_->json, width_, height_);
        }
        if (streamSettings) {
            autoStream_ = std::make_unique<AutoStream>(
                *streamSettings,
                [this](const quorvel::EventRecord* first, const quorvel::EventRecord* last) {
                    // Works on a copy of the list, so a callback may register another one without
                    // deadlocking on mutex_ or disturbing the loop.
                    for (const auto& callback : eventCallbacksNow()) callback(first, last);
                },
                [this](const quorvel::StatisticsRecord& record) {
                    StatisticsCallback callback;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        callback = statisticsCallback_;
                    }
                    if (callback) callback(record);
                },
                script_->streamedBatches);
        }
        for (const Json& tool : tools) {
            quorvel::ToolInfo info;
            info.type = static_cast<quorvel::ToolType>(valueOr(tool, "type", 1u));
            info.name = valueOr(tool, "name", std::string{});
            info.paramNames = valueOr(tool, "paramNames", std::vector<std::string>{});
            std::shared_ptr<quorvel::CameraTool> handle;
            // A tool marked "missing" is still listed with its info but has a null handle, which
            // lets a test see how the caller copes with a tool that cannot be obtained.
            if (!valueOr(tool, "missing", false)) handle = std::make_shared<ScriptedTool>(tool);
            addTool(std::move(info), std::move(handle));
        }
    }

    int addEventCallback(EventCallback callback) override {
        log("addEventCallback");
        // 0 stands for failure, so ids are the list's new size and start at 1. "throw" has no
        // effect here, as the behaviour is compared with "fail" alone.
        if (script_->behaviour("addEventCallback") == "fail") return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        eventCallbacks_.push_back(std::move(callback));
        return static_cast<int>(eventCallbacks_.size());
    }
    // No callback of the auto stream runs once stopStreaming or close has
    // returned, as the driver interface promises, whatever the script says.
    ~ScriptedCamera() override { stopAutoStream(); }
    bool startStreaming() override {
        const bool started = answer("startStreaming");
        // The stream starts after a successful answer; a scripted "fail" or "throw" leaves it
        // stopped.
        if (started && autoStream_) autoStream_->start();
        return started;
    }
    void stopStreaming() override {
        // Stopping comes first because answer() may throw, which would otherwise leave the stream
        // running. close() keeps the same order.
        stopAutoStream();
        answer("stopStreaming");
    }
    void close() override {
        stopAutoStream();
        answer("close");
    }
    bool startRecording(const std::string& path) override { return answer("startRecording", path); }
    void stopRecording() override { answer("stopRecording"); }
    std::uint16_t getWidth() const override {
        // Called for the log and a possible throw; the returned bool is ignored, so "fail" still
        // yields the real width.
        answer("getWidth");
        return width_;
    }
    std::uint16_t getHeight() const override {
        answer("getHeight");
        return height_;
    }
    void setStatisticsCallback(StatisticsCallback callback) override {
        log("setStatisticsCallback");
        std::lock_guard<std::mutex> lock(mutex_);
        statisticsCallback_ = std::move(callback);
    }

    // Copies the callbacks under the lock and runs them on the driver thread. The lambda refers to
    // locals by reference, so run() has to finish it before this function returns. An empty batch
    // still calls the callbacks, with first equal to last.
    int deliverEvents(const std::vector<quorvel::EventRecord>& events) {
        std::vector<EventCallback> callbacks;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callbacks = eventCallbacks_;
        }
        driverThread_.run([&] {
            for (const auto& callback : callbacks) callback(events.data(), events.data() + events.size());
        });
        return static_cast<int>(callbacks.size());
    }

    bool deliverStatistics(const quorvel::StatisticsRecord& record) {
        StatisticsCallback callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = statisticsCallback_;
        }
        // False tells the test that nobody was listening; nothing is run on the driver thread in
        // that case.
        if (!callback) return false;
        driverThread_.run([&] { callback(record); });
        return true;
    }

private:
    std::vector<EventCallback> eventCallbacksNow() {
        std::lock_guard<std::mutex> lock(mutex_);
        return eventCallbacks_;
    }
    void stopAutoStream() {
        if (autoStream_) autoStream_->stop();
    }

    void log(const std::string& operation, const std::string& argument = {}) const {
        logCall("camera " + serial_ + " " + operation + (argument.empty() ? "" : " " + argument));
    }

    // Logs the call and answers it as the script says: "fail" gives false,
    // "throw" raises.
    bool answer(const char* operation, const std::string& argument = {}) const {
        log(operation, argument);
        // Looked up on each call rather than cached, which is how a patch reaches a camera that is
        // already open. Values other than "fail" and "throw" count as success.
        const std::string behaviour = script_->behaviour(operation);
        if (behaviour == "throw") throw std::runtime_error(std::string("scripted ") + operation + " failure");
        return behaviour != "fail";
    }

    const std::shared_ptr<Script> script_;
    const std::string serial_;
    std::uint16_t width_ = 0;
    std::uint16_t height_ = 0;
    // Guards the two callback members below.
    std::mutex mutex_;
    std::vector<EventCallback> eventCallbacks_;
    StatisticsCallback statisticsCallback_;
    DriverThread driverThread_;
    // Declared last and so destroyed first: its lambdas use mutex_ and the callback members, which
    // must outlive it.
    std::unique_ptr<AutoStream> autoStream_;  // empty without "autoStream" in the script
};

std::vector<quorvel::CameraDescription> ScriptedCameraProvider::listCameras() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<quorvel::CameraDescription> descriptions;
    for (const auto& script : scripts_) descriptions.push_back(script->description());
    return descriptions;
}

// Looks the camera up by its scripted "serial", not the reported one. An unknown serial returns
// null without a log entry, while a scripted failure is logged first.
std::shared_ptr<quorvel::ICamera> ScriptedCameraProvider::open(const std::string& serial) {
    const auto script = find(serial);
    if (!script) return {};
    logCall("camera " + serial + " open");
    if (script->behaviour("open") == "fail") return {};
    // Built before the lock is taken, since the constructor locks the same mutex.
    auto camera = std::make_shared<ScriptedCamera>(script);
    std::lock_guard<std::mutex> lock(script->mutex);
    // A second open replaces the first here, so deliveries go to the camera opened last.
    script->open = camera;
    return camera;
}

void ScriptedCameraProvider::addCamera(const Json& script) {
    auto entry = std::make_shared<Script>();
    entry->json = script;
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.push_back(std::move(entry));
}

void ScriptedCameraProvider::updateCamera(const std::string& serial, const Json& patch) {
    const auto script = find(serial);
    if (!script) throw std::runtime_error("no scripted camera " + serial);
    std::lock_guard<std::mutex> lock(script->mutex);
    // Merge-patch rules apply: {"behaviour": {"close": "throw"}} leaves the other behaviours
    // alone, a null removes its key, and an array such as "tools" is replaced whole.
    script->json.merge_patch(patch);
}

void ScriptedCameraProvider::removeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cameras still open keep their Script and go on answering, but deliveries by serial now throw
    // because find() no longer sees them.
    scripts_.clear();
}

std::shared_ptr<ScriptedCameraProvider::Script> ScriptedCameraProvider::find(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& script : scripts_) {
        // With duplicate serials the camera added first wins. serial() locks the script while
        // mutex_ is held, so code holding a script's mutex must not take mutex_.
        if (script->serial() == serial) return script;
    }
    return {};
}

int ScriptedCameraProvider::deliverEvents(const std::string& serial,
                                          std::vector<quorvel::EventRecord> events) {
    const auto script = find(serial);
    if (!script) throw std::runtime_error("no scripted camera " + serial);
    std::shared_ptr<ScriptedCamera> camera;
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        // The strong pointer keeps the camera alive through the delivery, and the script lock ends
        // before it: a callback that calls the camera reads its behaviour, which needs that lock.
        camera = script->open.lock();
    }
    if (!camera) return 0;
    return camera->deliverEvents(events);
}

std::uint64_t ScriptedCameraProvider::streamedBatches(const std::string& serial) {
    const auto script = find(serial);
    if (!script) throw std::runtime_error("no scripted camera " + serial);
    return script->streamedBatches->load();
}

bool ScriptedCameraProvider::deliverStatistics(const std::string& serial, quorvel::StatisticsRecord record) {
    const auto script = find(serial);
    if (!script) throw std::runtime_error("no scripted camera " + serial);
    std::shared_ptr<ScriptedCamera> camera;
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        camera = script->open.lock();
    }
    // False covers both no open camera and no statistics callback; an unknown serial throws
    // instead.
    return camera && camera->deliverStatistics(record);
}

}  // namespace harness
