// ScriptedCamera and its provider: cameras whose description, size, tools
// and answers come from a script, and whose event batches and statistics a
// test delivers on a driver thread.
//
// {"serial": "S1", "reportedSerial": "S1-real", "product": "...", "manufacturer": "...",
//  "firmwareVersion": "...", "width": 4, "height": 2,
//  "behaviour": {"open": "ok"|"fail", "startStreaming": "ok"|"fail"|"throw",
//                "stopStreaming": "ok"|"throw", "close": "ok"|"throw",
//                "startRecording": "ok"|"fail"|"throw", "stopRecording": "ok"|"throw",
//                "getWidth": "ok"|"throw", "addEventCallback": "ok"|"fail"},
//  "tools": [<ScriptedTool script>, ...],
//  "autoStream": {...}}   a stream of its own while streaming (auto_stream.h)
//
// Each open() builds a new camera object from the script as it is then, so a
// test can change the behaviour between a first open and a reopen. Every
// driver call is logged as "camera <serial> <operation> [argument]".
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quorvel/registry.h"
#include "script_values.h"

namespace harness {

class ScriptedCameraProvider : public quorvel::CameraProvider {
public:
    std::vector<quorvel::CameraDescription> listCameras() override;
    std::shared_ptr<quorvel::ICamera> open(const std::string& serial) override;

    void addCamera(const Json& script);
    // Merges `patch` into the camera's script (objects key by key); the open
    // camera sees changed behaviour at once.
    void updateCamera(const std::string& serial, const Json& patch);
    void removeAll();

    // Delivers to every event callback of the open camera of `serial`, on its
    // driver thread. Returns the number of callbacks that ran.
    int deliverEvents(const std::string& serial, std::vector<quorvel::EventRecord> events);
    bool deliverStatistics(const std::string& serial, quorvel::StatisticsRecord record);
    // Batches the auto streams of this camera's opens have delivered so far.
    std::uint64_t streamedBatches(const std::string& serial);

    struct Script;

private:
    std::shared_ptr<Script> find(const std::string& serial);

    std::mutex mutex_;
    std::vector<std::shared_ptr<Script>> scripts_;
};

}  // namespace harness
