// EventSource: what a virtual camera streams, produced one batch at a time:
// a simulated sensor or a replayed file. The camera's stream owns it and
// calls it from its stream thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "cameras/control_values.h"
#include "cameras/event_buffer.h"
#include "quorvel/records.h"

namespace quorvel {

class EventSource {
public:
    virtual ~EventSource() = default;

    // Goes back to the start of the content, for a new stream whose time
    // starts at 0.
    virtual void restart() = 0;

    // Appends the events and trigger edges of the stream time span
    // [beginUs, endUs) to `events` and `triggers`, each in time order, every
    // event within the sensor. Spans follow each other without gaps from 0.
    // `controls` are the settings for this span.
    virtual void produce(std::uint64_t beginUs, std::uint64_t endUs, const ControlValues& controls,
                         EventBuffer& events, std::vector<TriggerRecord>& triggers) = 0;

protected:
    EventSource() = default;
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;
};

}  // namespace quorvel
