// getStatus: the live connection as the viewer shows it.
#include <mutex>

#include "base/call_frame.h"
#include "base/module_clock.h"
#include "live/live_bindings.h"
#include "live/live_window.h"

namespace quorvel_native::js {

namespace {

// The frames of the last whole frame-rate period. The count is only brought
// up to date by a batch, and a camera whose events stop (a filter that lets
// nothing through, a still scene) delivers no batches: two periods after the
// last mark no frame can have come in the whole period before, so the
// figure is 0, not the count of a second long past. (The two counters are
// stored one after the other; two periods also cover a status that reads a
// new count beside the previous mark.)
std::uint32_t shownLiveFrameRate(const CameraSession& session) {
    const std::int64_t markNs = session.liveFrameRateMarkNs.load(std::memory_order_relaxed);
    if (moduleNowNs() - markNs >= 2 * kFrameRatePeriodNs) return 0;
    return session.liveFrameRate.load(std::memory_order_relaxed);
}

}  // namespace

napi_value getStatus(napi_env env, napi_callback_info, CameraSession& session) {
    return callBoundary(env, [&] {
        std::lock_guard<std::mutex> lock(session.mutex);
        const bool connected = static_cast<bool>(session.camera);

        // The rates are the driver's last report, whatever `streaming` says;
        // only the frame rate belongs to a running stream. bandwidthMbps is
        // in 2^20 bytes per second, eventsMeps in 10^6 events per second.
        const double bandwidth = static_cast<double>(session.reportedBandwidth.load(std::memory_order_relaxed));
        const double eventRate = static_cast<double>(session.reportedEventRate.load(std::memory_order_relaxed));
        const std::uint32_t frameRate = session.streaming ? shownLiveFrameRate(session) : 0;

        napi_value status = makeObject(env);
        setProperty(env, status, "connected", makeBoolean(env, connected));
        setProperty(env, status, "streaming", makeBoolean(env, session.streaming));
        setProperty(env, status, "recording", makeBoolean(env, session.recording));
        setProperty(env, status, "bandwidthMbps", makeNumber(env, bandwidth * (1.0 / 1024.0) * (1.0 / 1024.0)));
        setProperty(env, status, "eventsMeps", makeNumber(env, eventRate / 1000000.0));
        setProperty(env, status, "frameRate", makeNumber(env, frameRate));
        if (connected) {
            setProperty(env, status, "frameWidth", makeNumber(env, session.sensorWidth));
            setProperty(env, status, "frameHeight", makeNumber(env, session.sensorHeight));
        }
        return status;
    });
}

}  // namespace quorvel_native::js
