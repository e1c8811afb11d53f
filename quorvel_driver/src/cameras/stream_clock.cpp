#include "cameras/stream_clock.h"

namespace quorvel {
namespace {

class SteadyStreamClock final : public StreamClock {
public:
    Duration now() const override {
        return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
    }

    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Duration deadline,
                   const std::function<bool()>& stopped) override {
        const std::chrono::steady_clock::time_point at{std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)};
        return !wake.wait_until(lock, at, stopped);
    }
};

}  // namespace

StreamClock::~StreamClock() = default;

std::shared_ptr<StreamClock> steadyStreamClock() {
    static const std::shared_ptr<StreamClock> clock = std::make_shared<SteadyStreamClock>();
    return clock;
}

}  // namespace quorvel
