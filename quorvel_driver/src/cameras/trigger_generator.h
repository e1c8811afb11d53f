// TriggerGenerator: the edges of the simulated trigger input, a square wave
// that starts with a rising edge when it is switched on. A new period takes
// effect from the next edge, so the wave never jumps backwards.
//
// Threads: owned by one stream thread.
#pragma once

#include <cstdint>
#include <vector>

#include "cameras/control_values.h"
#include "quorvel/records.h"

namespace quorvel {

class TriggerGenerator {
public:
    void reset() { running_ = false; }

    // Appends, in time order, the edges of [beginUs, endUs). Batches must
    // follow each other without gaps.
    void produce(std::uint64_t beginUs, std::uint64_t endUs, const TriggerOutput& output,
                 std::vector<TriggerRecord>& out);

private:
    bool running_ = false;
    std::uint64_t nextEdgeUs_ = 0;
    bool nextRising_ = true;
};

}  // namespace quorvel
