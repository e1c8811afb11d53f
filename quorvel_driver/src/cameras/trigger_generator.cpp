/*
 * Builds a square wave batch by batch, carrying the time and direction of the next edge between
 * calls so the wave runs on across batch borders.
 */
#include "cameras/trigger_generator.h"

#include <algorithm>

namespace quorvel {

void TriggerGenerator::produce(std::uint64_t beginUs, std::uint64_t endUs, const TriggerOutput& output,
                               std::vector<TriggerRecord>& out) {
    if (!output.enabled) {
        running_ = false;
        return;
    }
    if (!running_) {
        running_ = true;
        nextEdgeUs_ = beginUs;
        nextRising_ = true;
    }
    // At least 2, so each half lasts 1 us or more and the loop advances; 5 gives 2 high, 3 low.
    const auto period = static_cast<std::uint64_t>(std::max<std::int32_t>(output.periodUs, 2));
    const std::uint64_t high = period / 2;
    while (nextEdgeUs_ < endUs) {
        TriggerRecord edge;
        edge.timestampUs = nextEdgeUs_;
        edge.polarity = nextRising_ ? 1 : 0;
        edge.id = output.channel;
        out.push_back(edge);
        nextEdgeUs_ += nextRising_ ? high : period - high;
        nextRising_ = !nextRising_;
    }
}

}  // namespace quorvel
