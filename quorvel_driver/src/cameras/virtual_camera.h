// VirtualCamera: an ICamera whose events come from an EventSource (the
// simulated sensor or a replayed file) through a CameraStream, with the tools
// it was built with.
//
// Lifetime: close() and the destructor stop the stream and finish the
// recording; then every tool handed out refuses changes, and `onClose` runs
// once (the provider's hold on the serial is let go, so it can be opened
// again).
//
// Threads: as ICamera: operations from any thread, one at a time. From
// inside one of the camera's own callbacks only stopStreaming(),
// stopRecording() and close() may be called (and the last handle let go);
// they cannot wait for the callback they are called from, so the stream then
// ends, and the recording is finished, right after that callback returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cameras/camera_controls.h"
#include "cameras/camera_stream.h"
#include "cameras/event_source.h"
#include "quorvel/camera.h"
#include "recording/record_sink.h"
#include "recording/recorder.h"

namespace quorvel {

class VirtualCamera final : public ICamera {
public:
    struct Setup {
        CameraDescription description;
        std::shared_ptr<CameraControls> controls;  // holds the sensor size
        std::unique_ptr<EventSource> source;
        std::vector<std::pair<ToolInfo, std::shared_ptr<CameraTool>>> tools;
        std::function<void()> onClose;
        std::shared_ptr<StreamClock> clock;  // empty: virtualCameraClock()
    };

    explicit VirtualCamera(Setup setup);
    ~VirtualCamera() override;

    int addEventCallback(EventCallback callback) override;
    bool startStreaming() override;
    void stopStreaming() override;
    void close() override;
    bool startRecording(const std::string& path) override;
    void stopRecording() override;
    std::uint16_t getWidth() const override;
    std::uint16_t getHeight() const override;
    void setStatisticsCallback(StatisticsCallback callback) override;

    // The stream's trigger edges, each once, on the stream thread after the
    // events of the batch. Returns a non-zero id.
    int addTriggerCallback(CameraStream::TriggerCallback callback);

    // startRecording() with a sink of the caller's choosing; `name` names it
    // in messages. False when the camera is closed. A recording already
    // going is finished first (nothing is lost between the two).
    bool startRecordingTo(std::unique_ptr<RecordSink> sink, std::string name,
                          std::size_t maxQueuedEvents = Recorder::kDefaultMaxQueuedEvents);

private:
    // Joins a stream thread that has been asked to stop. Does nothing on
    // the stream thread itself.
    void joinStoppedThread();

    const std::shared_ptr<CameraControls> controls_;
    const std::shared_ptr<CameraStream> stream_;
    std::function<void()> onClose_;
    // Touched only outside the stream thread (the destructor aside, ordered
    // after every other use by the release of the last handle): it is
    // assigned after the thread has started. A callback that stops the
    // stream leaves the thread to be joined by the next operation.
    std::thread thread_;
    // Atomic because a callback that stops or closes the camera writes them
    // on the stream thread.
    std::atomic<bool> streaming_{false};
    std::atomic<bool> closed_{false};
};

}  // namespace quorvel
