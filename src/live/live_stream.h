// The live event stream: the two driver callbacks that feed the live frame
// and the live status, and the registration that connects them to a camera.
//
// Threads: attachLiveCallbacks runs on a JavaScript thread with the session
// mutex held. onLiveEvents and onDriverStatistics run on the driver's own
// threads; they never take the session mutex (onLiveEvents takes the frame
// mutex, onDriverStatistics no lock), so a driver whose stopStreaming waits
// for a running callback cannot deadlock with the JavaScript thread that
// called it.
#pragma once

#include <memory>

#include "live/camera_session.h"
#include "live/live_frame.h"
#include "quorvel/camera.h"
#include "quorvel/records.h"

namespace quorvel_native {

// Sets acceptEvents, registers the statistics callback (every time) and the
// event callback (only while no event callback id is remembered for this
// camera), and lets go of `camera`, a counted copy of the session's handle.
// The callbacks act on `session` and `frame`, which must outlive the camera.
// Driver failures propagate. Session mutex held.
void attachLiveCallbacks(CameraSession& session, LiveFrameAccumulator& frame,
                         std::shared_ptr<quorvel::ICamera> camera);

// Body of the event callback: draws the batch [first, last) into the live
// frame and publishes a frame when the window is complete. Drops the batch
// while acceptEvents is clear. Never throws. Driver threads only.
void onLiveEvents(CameraSession& session, LiveFrameAccumulator& frame, const quorvel::EventRecord* first,
                  const quorvel::EventRecord* last) noexcept;

// Body of the statistics callback: stores the driver's data and event rates
// for getStatus while acceptEvents is set. Takes no lock; never throws.
// Driver threads only.
void onDriverStatistics(CameraSession& session, const quorvel::StatisticsRecord& record) noexcept;

// Opens the stream of the session's camera: a fresh frame of the sensor's
// size, the callbacks registered, then the driver's stream start, whose
// answer becomes `streaming` and is returned. Session mutex held (the frame
// mutex is taken for the reset), camera held.
bool startCameraStream(CameraSession& session, LiveFrameAccumulator& frame);

}  // namespace quorvel_native
