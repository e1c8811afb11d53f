// ReplaySource: an event file streamed as live, from its first event, at its
// recorded pace: file time start + d becomes stream time d. With looping, the
// file starts over where it ended, and stream time goes on increasing: pass n
// is shifted by n times the file's span. Events outside the file's sensor
// size and times that go backwards (a damaged file) are dropped rather than
// passed on.
//
// Threads: owned by one stream thread (the reader with it).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cameras/event_source.h"
#include "quorvel/file_reader.h"

namespace quorvel {

class ReplaySource final : public EventSource {
public:
    ReplaySource(std::unique_ptr<EvFileReader> reader, bool loop);
    ~ReplaySource() override;

    void restart() override;
    void produce(std::uint64_t beginUs, std::uint64_t endUs, const ControlValues& controls,
                 EventBuffer& events, std::vector<TriggerRecord>& triggers) override;

private:
    // Reads the next `duration` of the file, which become the stream span
    // [streamFrom, streamFrom + duration).
    void readSpan(std::uint64_t streamFrom, std::uint64_t duration, EventBuffer& events,
                  std::vector<TriggerRecord>& triggers);
    // The current pass reached the end of the file at stream time `nowUs`.
    void endPass(std::uint64_t nowUs);

    const std::unique_ptr<EvFileReader> reader_;
    const bool loop_;
    const std::uint16_t width_;
    const std::uint16_t height_;
    int triggerCallbackId_ = 0;
    std::uint64_t fileStart_ = 0;
    bool endKnown_ = false;
    std::uint64_t fileEnd_ = 0;     // just past the last event, when known
    std::uint64_t passStartUs_ = 0;  // stream time of the current pass's start
    std::uint64_t lastFileTime_ = 0;  // latest event time seen in this pass
    std::uint64_t lastEventTime_ = 0;    // stream time of the last event given
    std::uint64_t lastTriggerTime_ = 0;
    bool finished_ = false;
    std::vector<TriggerRecord> pendingTriggers_;  // from the reader's callback
};

}  // namespace quorvel
