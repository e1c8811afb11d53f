// RecordSink: where a recorder's writer thread puts what a camera streamed.
// The camera records to an EVT 3.0 file (createEvt3RecordSink); tests put in
// sinks that are slow or fail, to see what the recorder does then.
//
// Threads: a sink is used by one thread at a time (the writer thread, then
// whoever finishes the recorder).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "quorvel/records.h"

namespace quorvel {

class RecordSink {
public:
    virtual ~RecordSink() = default;
    RecordSink(const RecordSink&) = delete;
    RecordSink& operator=(const RecordSink&) = delete;

    // Each returns false once writing has failed; what was written before
    // stays written.
    virtual bool appendEvents(const EventRecord* first, const EventRecord* last) = 0;
    virtual bool appendTrigger(const TriggerRecord& trigger) = 0;
    // Hands what was appended to the operating system.
    virtual bool flush() = 0;
    // Flushes and closes; nothing may be appended after it.
    virtual bool finish() = 0;
    // What went wrong once a call returned false, for a message; empty
    // when the sink cannot say.
    virtual std::string problem() const { return {}; }

protected:
    RecordSink() = default;
};

// An EVT 3.0 file of a sensor of that size at `path` (bytes as the platform's
// file functions take them), created or emptied, never through a link
// (Evt3Writer::create). Empty when the file cannot be created, with the
// reason in `refusal` when given.
std::unique_ptr<RecordSink> createEvt3RecordSink(const std::string& path, std::uint16_t width, std::uint16_t height,
                                                 std::string* refusal = nullptr);

}  // namespace quorvel
