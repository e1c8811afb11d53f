#include "cameras/virtual_camera.h"

#include <exception>
#include <iostream>

namespace quorvel {

VirtualCamera::VirtualCamera(Setup setup)
    : ICamera(std::move(setup.description)),
      controls_(std::move(setup.controls)),
      stream_(std::make_shared<CameraStream>(std::move(setup.source), controls_)),
      onClose_(std::move(setup.onClose)) {
    for (auto& [info, tool] : setup.tools) addTool(std::move(info), std::move(tool));
}

VirtualCamera::~VirtualCamera() { close(); }

int VirtualCamera::addEventCallback(EventCallback callback) {
    return stream_->addEventCallback(std::move(callback));
}

int VirtualCamera::addTriggerCallback(CameraStream::TriggerCallback callback) {
    return stream_->addTriggerCallback(std::move(callback));
}

void VirtualCamera::setStatisticsCallback(StatisticsCallback callback) {
    stream_->setStatisticsCallback(std::move(callback));
}

bool VirtualCamera::startStreaming() {
    if (closed_) return false;
    if (streaming_) return true;
    const std::uint64_t ticket = stream_->beginRun();
    try {
        thread_ = std::thread([stream = stream_, ticket] { stream->run(ticket); });
    } catch (const std::exception&) {
        stream_->endRun();
        return false;
    }
    streaming_ = true;
    return true;
}

void VirtualCamera::stopStreaming() {
    if (!streaming_) return;
    streaming_ = false;
    stream_->endRun();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Inside a callback: the run ends when it returns, holding the
        // stream alive till then; the recording is finished right after the
        // batch.
        thread_.detach();
        stream_->swapRecorder(nullptr);
        return;
    }
    thread_.join();
    if (auto recorder = stream_->swapRecorder(nullptr)) recorder->finish();
}

void VirtualCamera::close() {
    if (closed_) return;
    closed_ = true;
    stopStreaming();
    stopRecording();
    controls_->markClosed();
    if (onClose_) std::exchange(onClose_, nullptr)();
}

bool VirtualCamera::startRecording(const std::string& path) {
    if (closed_) return false;
    auto sink = createEvt3RecordSink(path, getWidth(), getHeight());
    if (!sink) return false;
    return startRecordingTo(std::move(sink), path);
}

bool VirtualCamera::startRecordingTo(std::unique_ptr<RecordSink> sink, std::string name,
                                     std::size_t maxQueuedEvents) {
    if (closed_ || !sink) return false;
    std::shared_ptr<Recorder> recorder;
    try {
        recorder = std::make_shared<Recorder>(std::move(sink), std::move(name), maxQueuedEvents);
    } catch (const std::exception&) {
        return false;  // no thread for the writer
    }
    if (auto previous = stream_->swapRecorder(std::move(recorder))) previous->finish();
    return true;
}

void VirtualCamera::stopRecording() {
    if (auto recorder = stream_->swapRecorder(nullptr)) recorder->finish();
}

std::uint16_t VirtualCamera::getWidth() const { return controls_->sensorWidth(); }

std::uint16_t VirtualCamera::getHeight() const { return controls_->sensorHeight(); }

}  // namespace quorvel
