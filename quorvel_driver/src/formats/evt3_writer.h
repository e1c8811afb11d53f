// Evt3Writer: streams events and triggers into an EVT 3.0 file, as the
// recorder of a camera needs it: appended in batches, handed to the operating
// system as it goes, so that a recording cut off at any moment decodes up to
// the cut.
//
// Callers append in non-decreasing time order (events and triggers merged);
// an item older than the last one written is written at the last time, so the
// file stays monotonic. Every TIME_HIGH is followed by a TIME_LOW and no
// TIME_HIGH step exceeds 2047 units (keep-alive words in long pauses), so
// that every decoder that follows the format reads the same times.
//
// Threads: one writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvel/records.h"

namespace quorvel {

class Evt3Writer {
public:
    // Creates (or empties) the regular file at `path` and writes its header,
    // never through a link (files/regular_file.h). Empty when the file
    // cannot be created, when `path` names anything but a regular file of
    // one link, or the sensor cannot be written (each side 1 to 2048); then
    // `refusal`, when given, says why ("the path is a symbolic link, ...").
    static std::unique_ptr<Evt3Writer> create(const std::string& path, std::uint16_t width, std::uint16_t height,
                                              std::string* refusal = nullptr);
    // The same, the words counting time from `startTimeUs` when given,
    // which the header states ("% start_time_us N"): for a recording with
    // absolute times, so that the words need not climb to them. Items
    // before the start are written at it.
    static std::unique_ptr<Evt3Writer> create(const std::string& path, std::uint16_t width, std::uint16_t height,
                                              std::optional<std::uint64_t> startTimeUs, std::string* refusal);

    // Finishes the file if finish() was not called.
    ~Evt3Writer();
    Evt3Writer(const Evt3Writer&) = delete;
    Evt3Writer& operator=(const Evt3Writer&) = delete;

    // False once a write to the file has failed (disk full, file gone); the
    // writer then drops everything else it is given.
    bool appendEvents(const EventRecord* first, const EventRecord* last);
    bool appendTrigger(const TriggerRecord& trigger);
    // Hands everything appended so far to the operating system.
    bool flush();
    // Flushes and closes the file; later appends are refused. False too
    // when the path no longer names the file written (moved, removed, or
    // replaced by a link or another file while recording): problem() says so.
    bool finish();

    bool failed() const;
    // What went wrong, once an append, flush or finish returned false.
    const std::string& problem() const;
    std::uint64_t bytesWritten() const;  // header included, buffered bytes excluded
    std::uint64_t eventsAppended() const;  // the events taken (those inside the sensor)

private:
    struct State;

public:
    // Only create() can make a key: the constructor is public for
    // std::make_unique, not for callers.
    class ConstructionKey {
        friend class Evt3Writer;
        ConstructionKey() = default;
    };
    Evt3Writer(ConstructionKey, std::unique_ptr<State> state);

private:
    explicit Evt3Writer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quorvel
