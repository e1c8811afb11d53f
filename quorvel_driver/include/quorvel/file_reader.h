// EvFileReader: reads a recorded event file. Made by createFileReader, which
// recognises the format from the file's content; destroying the reader closes
// the file.
//
// Time spans are half-open: a span (start, duration) holds the events with
// start <= t < start + duration. The end timestamp is the time just past the
// last event, so [start timestamp, end timestamp) covers every event.
//
// Threads: one reader is used by one thread at a time; two readers of the
// same file are independent. Trigger callbacks run synchronously inside
// readNext, on the calling thread.
#pragma once

#include "quorvel/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/records.h"

namespace quorvel {

class QUORVEL_API EvFileReader {
public:
    using EventList = std::vector<EventRecord>;
    using TriggerCallback = std::function<void(const TriggerRecord& trigger)>;

    // Opens the file at `path` (bytes as the platform's file functions take
    // them); empty when no reader knows the file.
    static std::unique_ptr<EvFileReader> createFileReader(const std::string& path);

    virtual ~EvFileReader();
    EvFileReader(const EvFileReader&) = delete;
    EvFileReader& operator=(const EvFileReader&) = delete;

    virtual bool isOpen() const = 0;
    // Each sets `out` and returns true, or leaves it and returns false.
    virtual bool getStartTimestamp(std::uint64_t& out) const = 0;
    virtual bool getEndTimestamp(std::uint64_t& out) const = 0;
    virtual bool getEventCount(std::uint64_t& out) const = 0;
    // The sequential position has reached the end timestamp.
    virtual bool atEnd() const = 0;
    // Moves the sequential position to `timestampUs` (clamped to the file).
    virtual bool seek(std::uint64_t timestampUs) = 0;
    virtual std::uint64_t currentTimestamp() const = 0;
    // The events of [position, position + duration), in file order (in time
    // order, file order among equal times, for a file whose events are out
    // of time order); the position advances by `duration`, but not past the
    // end timestamp.
    virtual std::shared_ptr<const EventList> readNext(std::uint64_t durationUs) = 0;
    // The events of [start, start + duration), in the order of readNext, from
    // anywhere in the file; leaves the sequential position and calls no
    // trigger callback.
    virtual std::shared_ptr<const EventList> readRange(std::uint64_t startUs,
                                                       std::uint64_t durationUs) = 0;
    // Returns a non-zero id.
    virtual int addTriggerCallback(TriggerCallback callback) = 0;
    virtual void removeTriggerCallback(int id) = 0;
    virtual std::uint16_t getWidth() const = 0;
    virtual std::uint16_t getHeight() const = 0;

protected:
    EvFileReader() = default;
};

}  // namespace quorvel
