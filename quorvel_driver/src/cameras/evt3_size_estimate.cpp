#include "cameras/evt3_size_estimate.h"

namespace quorvel {
namespace {

constexpr std::uint32_t kVectorWidth = 12;

}  // namespace

void Evt3SizeEstimate::reset() {
    haveTime_ = false;
    haveRow_ = false;
    inRun_ = false;
}

void Evt3SizeEstimate::countTime(std::uint64_t timestampUs) {
    if (haveTime_ && timestampUs == lastTime_) return;
    // A change above bit 23 is a wrap: a TIME_HIGH is due then too.
    if (!haveTime_ || (timestampUs >> 12) != (lastTime_ >> 12)) ++words_;
    if (!haveTime_ || (timestampUs & 0xFFF) != (lastTime_ & 0xFFF)) ++words_;
    haveTime_ = true;
    lastTime_ = timestampUs;
}

void Evt3SizeEstimate::add(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
                           std::size_t triggerCount) {
    std::size_t nextTrigger = 0;
    for (std::size_t i = 0; i < eventCount; ++i) {
        const EventRecord& event = events[i];
        while (nextTrigger < triggerCount && triggers[nextTrigger].timestampUs <= event.timestampUs) {
            countTime(triggers[nextTrigger++].timestampUs);
            ++words_;  // EXT_TRIGGER
            inRun_ = false;
        }
        countTime(event.timestampUs);
        if (!haveRow_ || event.y != lastY_) {
            ++words_;  // ADDR_Y
            haveRow_ = true;
            lastY_ = event.y;
        }
        const bool continuesRun = inRun_ && event.timestampUs == runTime_ && event.y == runY_ &&
                                  event.polarity == runPolarity_ && event.x > lastX_;
        if (continuesRun && event.x < windowStart_ + kVectorWidth) {
            // A lone ADDR_X becomes VECT_BASE_X + a vector word.
            if (windowCount_ == 1) ++words_;
            ++windowCount_;
        } else if (continuesRun && event.x < windowStart_ + 2 * kVectorWidth) {
            ++words_;  // the next vector word
            windowStart_ += kVectorWidth;
            windowCount_ = 2;  // counted as a vector already
        } else {
            ++words_;  // ADDR_X, or a new VECT_BASE_X after a gap
            inRun_ = true;
            runTime_ = event.timestampUs;
            runY_ = event.y;
            runPolarity_ = event.polarity;
            windowStart_ = event.x;
            windowCount_ = 1;
        }
        lastX_ = event.x;
    }
    for (; nextTrigger < triggerCount; ++nextTrigger) {
        countTime(triggers[nextTrigger].timestampUs);
        ++words_;
    }
}

std::uint64_t Evt3SizeEstimate::takeBytes() {
    const std::uint64_t bytes = words_ * 2;
    words_ = 0;
    return bytes;
}

}  // namespace quorvel
