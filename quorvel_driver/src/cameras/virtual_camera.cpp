#include "cameras/virtual_camera.h"

#include <exception>
#include <iostream>

#include "recording/recorder_release.h"

namespace quorvel {

VirtualCamera::VirtualCamera(Setup setup)
    : ICamera(std::move(setup.description)),
      controls_(std::move(setup.controls)),
      stream_(std::make_shared<CameraStream>(std::move(setup.source), controls_, std::move(setup.clock))),
      onClose_(std::move(setup.onClose)) {
    for (auto& [info, tool] : setup.tools) addTool(std::move(info), std::move(tool));
}

VirtualCamera::~VirtualCamera() {
    close();
    if (thread_.joinable()) {
        // Let go of inside its own callback: the run holds the stream alive
        // till it returns.
        if (stream_->onStreamThread()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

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
    if (stream_->onStreamThread()) return false;  // a stopped run's own callback
    joinStoppedThread();
    // Set before the thread exists, so the thread's callbacks see it.
    streaming_ = true;
    const std::uint64_t ticket = stream_->beginRun();
    try {
        thread_ = std::thread([stream = stream_, ticket] { stream->run(ticket); });
    } catch (const std::exception&) {
        streaming_ = false;
        stream_->endRun();
        return false;
    }
    return true;
}

void VirtualCamera::stopStreaming() {
    if (!streaming_.exchange(false)) return;
    stream_->endRun();
    if (stream_->onStreamThread()) {
        // Inside a callback: the run ends when it returns; the recording is
        // finished by the stream thread right after this batch.
        stream_->swapRecorder(nullptr);
        return;
    }
    joinStoppedThread();
    finishAndRelease(stream_->swapRecorder(nullptr));
}

void VirtualCamera::joinStoppedThread() {
    if (!stream_->onStreamThread() && thread_.joinable()) thread_.join();
}

void VirtualCamera::close() {
    if (closed_.exchange(true)) return;
    stopStreaming();
    joinStoppedThread();  // a run stopped from its own callback
    stopRecording();
    controls_->markClosed();
    if (onClose_) std::exchange(onClose_, nullptr)();
}

bool VirtualCamera::startRecording(const std::string& path) {
    if (closed_) return false;
    std::string refusal;
    auto sink = createEvt3RecordSink(path, getWidth(), getHeight(), &refusal);
    if (!sink) {
        // The answer to the caller is false; the reason goes where the
        // recorder says why a recording stopped.
        std::cerr << "quorvel: recording to " << path << " refused: " << refusal << "\n";
        return false;
    }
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
    finishAndRelease(stream_->swapRecorder(std::move(recorder)));
    return true;
}

void VirtualCamera::stopRecording() { finishAndRelease(stream_->swapRecorder(nullptr)); }

std::uint16_t VirtualCamera::getWidth() const { return controls_->sensorWidth(); }

std::uint16_t VirtualCamera::getHeight() const { return controls_->sensorHeight(); }

}  // namespace quorvel
