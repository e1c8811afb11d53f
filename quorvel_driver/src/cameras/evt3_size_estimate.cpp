#include "cameras/evt3_size_estimate.h"

#include "formats/evt3_format.h"

namespace quorvel {
namespace {

// What the writer does: vector words of this many columns, and no TIME_HIGH
// step longer than this many units.
constexpr std::uint32_t kVectorWidth = evt3::kVectorWidth;
constexpr std::uint64_t kMaxStepUnits = evt3::kMaxWrittenStep;

// The time words written to move from `last` to `t`: a TIME_HIGH, each
// followed by a TIME_LOW, per step of up to kMaxStepUnits units of 4096 us;
// a lone TIME_LOW when only the low bits change.
std::uint64_t timeWords(std::uint64_t last, std::uint64_t t, bool first) {
    const std::uint64_t units = t > last ? (t >> evt3::kTimeLowBits) - (last >> evt3::kTimeLowBits) : 0;  // the writer clamps older times
    const std::uint64_t highs = first ? 1 : (units + kMaxStepUnits - 1) / kMaxStepUnits;
    return highs != 0 ? 2 * highs : ((t ^ last) != 0 ? 1 : 0);
}

}  // namespace

void Evt3SizeEstimate::reset() {
    lastTime_ = kNoTime;
    lastY_ = kNoRow;
    lastPolarity_ = 2;
}

void Evt3SizeEstimate::countTrigger(const TriggerRecord& trigger) {
    triggerWords_ += timeWords(lastTime_, trigger.timestampUs, lastTime_ == kNoTime) + 1;  // time words, EXT_TRIGGER
    lastTime_ = trigger.timestampUs;
    lastPolarity_ = 2;  // a trigger ends any vector
}

void Evt3SizeEstimate::add(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
                           std::size_t triggerCount) {
    seenEvents_ += eventCount;
    if (countedEvents_ < kWholeBelow || countedEvents_ * kSampleShare < seenEvents_) {
        countedEvents_ += eventCount;
        countBatch(events, eventCount, triggers, triggerCount);
        return;
    }
    // Not in the sample: its triggers only. The next batch counted goes on
    // from the latest time written, as an encoder would after a pause.
    for (std::size_t i = 0; i < triggerCount; ++i) countTrigger(triggers[i]);
}

void Evt3SizeEstimate::countBatch(const EventRecord* events, std::size_t eventCount, const TriggerRecord* triggers,
                                  std::size_t triggerCount) {
    // Branch-free per event: a stream mixes runs and lone noise events at
    // random, which a branchy version pays for in mispredictions.
    std::uint64_t words = words_;
    std::uint64_t lastTime = lastTime_;
    std::uint32_t lastY = lastY_, lastPolarity = lastPolarity_, lastX = lastX_;
    std::uint32_t windowStart = windowStart_, windowCount = windowCount_;
    std::size_t nextTrigger = 0;
    for (std::size_t i = 0; i < eventCount; ++i) {
        const EventRecord& event = events[i];
        if (nextTrigger < triggerCount && triggers[nextTrigger].timestampUs <= event.timestampUs) {
            lastTime_ = lastTime;
            words_ = words;
            while (nextTrigger < triggerCount && triggers[nextTrigger].timestampUs <= event.timestampUs) {
                countTrigger(triggers[nextTrigger++]);
            }
            words = words_;
            lastTime = lastTime_;
            lastPolarity = lastPolarity_;
        }
        const std::uint64_t changed = event.timestampUs ^ lastTime;
        const std::uint32_t x = event.x, y = event.y, polarity = event.polarity;
        words += timeWords(lastTime, event.timestampUs, lastTime == kNoTime);
        words += y != lastY;              // ADDR_Y
        const bool continues = changed == 0 && y == lastY && polarity == lastPolarity && x > lastX;
        const bool inWindow = continues && x < windowStart + kVectorWidth;
        const bool nextWord = continues && !inWindow && x < windowStart + 2 * kVectorWidth;
        // A new ADDR_X (or VECT_BASE_X after a gap), or the next vector word;
        // and a lone ADDR_X turning into VECT_BASE_X + a vector word.
        words += !inWindow;
        words += inWindow && windowCount == 1;
        windowStart = inWindow ? windowStart : (nextWord ? windowStart + kVectorWidth : x);
        windowCount = inWindow ? windowCount + 1 : (nextWord ? 2 : 1);
        lastTime = event.timestampUs;
        lastY = y;
        lastPolarity = polarity;
        lastX = x;
    }
    words_ = words;
    lastTime_ = lastTime;
    lastY_ = lastY;
    lastPolarity_ = lastPolarity;
    lastX_ = lastX;
    windowStart_ = windowStart;
    windowCount_ = windowCount;
    for (; nextTrigger < triggerCount; ++nextTrigger) countTrigger(triggers[nextTrigger]);
}

std::uint64_t Evt3SizeEstimate::takeBytes() {
    // The counted batches' words stand for the events of all of them.
    const double scale = countedEvents_ != 0 ? static_cast<double>(seenEvents_) / static_cast<double>(countedEvents_) : 1.0;
    const auto words = static_cast<std::uint64_t>(static_cast<double>(words_) * scale + 0.5) + triggerWords_;
    words_ = 0;
    triggerWords_ = 0;
    seenEvents_ = 0;
    countedEvents_ = 0;
    return words * 2;
}

}  // namespace quorvel
