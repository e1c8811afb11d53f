// ICamera: one open event camera. Handed out by EvCameraService::open as a
// shared handle; the camera object goes away when the last holder lets go.
//
// Threads: the operations may be called from any thread, one at a time (the
// caller serialises them). Event and statistics callbacks arrive on the
// camera's own threads; stopStreaming() and close() return only after the
// last callback has returned, and no callback runs after they return.
#pragma once

#include "quorvel/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/camera_tool.h"
#include "quorvel/records.h"

namespace quorvel {

class QUORVEL_API ICamera {
public:
    // A batch of events: [first, last) is a contiguous array valid only for
    // the duration of the call, in time order within the batch.
    using EventCallback = std::function<void(const EventRecord* first, const EventRecord* last)>;
    using StatisticsCallback = std::function<void(const StatisticsRecord& record)>;

    virtual ~ICamera();
    ICamera(const ICamera&) = delete;
    ICamera& operator=(const ICamera&) = delete;

    // Registers an event callback; returns its id, non-zero when registered.
    virtual int addEventCallback(EventCallback callback) = 0;
    // Starts the event stream; false when it cannot start.
    virtual bool startStreaming() = 0;
    virtual void stopStreaming() = 0;
    // Ends every activity of the camera; the last call before letting go.
    virtual void close() = 0;
    // Records every event streamed from now on to the file at `path` (bytes
    // as the platform's file functions take them), created or emptied;
    // false when it cannot. Never through a link: a path naming a link
    // (dangling or not), a folder, a device or a file of several hard links
    // is refused, and so is one whose entry changes while it is opened; the
    // reason goes to standard error.
    virtual bool startRecording(const std::string& path) = 0;
    // Finishes the recording file; nothing streamed while recording is lost.
    virtual void stopRecording() = 0;
    virtual std::uint16_t getWidth() const = 0;
    virtual std::uint16_t getHeight() const = 0;
    // Replaces the statistics callback (one at a time).
    virtual void setStatisticsCallback(StatisticsCallback callback) = 0;

    // The camera's tools, in the camera's order.
    std::vector<ToolInfo> getToolsInfo() const;
    // The tool of that type; empty when the camera has none.
    std::shared_ptr<CameraTool> getTool(ToolType type) const;

    const CameraDescription& description() const;

protected:
    explicit ICamera(CameraDescription description);
    // Announces a tool; `tool` may be empty for a tool the camera lists but
    // cannot hand out. Called by implementations while they are built.
    void addTool(ToolInfo info, std::shared_ptr<CameraTool> tool);

private:
    struct ToolEntry {
        ToolInfo info;
        std::shared_ptr<CameraTool> tool;
    };
    const CameraDescription description_;
    std::vector<ToolEntry> tools_;
};

}  // namespace quorvel
