// EvFileWriter: writes events and triggers into a new event file of one of
// the formats this library writes, for tools that convert recordings
// (quorvel-convert). This library's own; the camera maker's interface has
// no such thing.
//
// A writer streams: what it is given goes to the file as it comes, with a
// bounded buffer, so that writing costs the same memory for any length of
// recording. Callers append in non-decreasing time order, events and
// triggers merged; an item older than the last one written is written at
// that last time, so that the file stays in order.
//
// Threads: one writer is used by one thread at a time.
#pragma once

#include "quorvel/export.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quorvel/records.h"

namespace quorvel {

enum class EventFileType : std::uint8_t {
    Evt3,    // EVT 3.0: 16-bit words, triggers on 16 channels
    Evt2,    // EVT 2.0: 32-bit words, triggers on 32 channels
    Csv,     // text: a line "t,x,y,p" per event (no triggers)
    Aedat4,  // AEDAT 4: packets of FlatBuffers, triggers on the external input (0) and the generator (1)
    Hdf5,    // HDF5 in the DSEC layout: /events/{x,y,t,p}, /t_offset, /ms_to_idx (no triggers)
};

// How AEDAT 4 packets are compressed.
enum class PacketCompression : std::uint8_t { None, Lz4, Zstd };
// How the columns of an HDF5 file are compressed: blosc with zstd (filter
// 32001, as the DSEC dataset's files; readers need the blosc plugin),
// gzip with shuffle (built into every libhdf5), or not at all.
enum class ColumnCompression : std::uint8_t { BloscZstd, Gzip, None };

struct FileWriterOptions {
    EventFileType type = EventFileType::Evt3;
    std::uint16_t width = 0;   // the sensor: 1 to 2048 on each side for the EVT formats,
    std::uint16_t height = 0;  // to 4096 for the others
    // EVT formats count time in a counter of 24 or 34 bits from the
    // recording's start: given, the words count from this time, which the
    // header states ("% start_time_us N"), and this library's readers give
    // the times back as they were (start plus what the words count). For a
    // recording with absolute times (Unix microseconds), whose words would
    // otherwise climb from zero to that time. Items before it are written
    // at it. HDF5 stores it as DSEC's t_offset, the times less it as t.
    // CSV and AEDAT 4 hold times as they are and ignore it.
    std::optional<std::uint64_t> startTimeUs;
    PacketCompression compression = PacketCompression::Lz4;  // AEDAT 4 only
    ColumnCompression columns = ColumnCompression::BloscZstd;  // HDF5 only
};

class EvFileWriter {
public:
    virtual ~EvFileWriter() = default;
    EvFileWriter(const EvFileWriter&) = delete;
    EvFileWriter& operator=(const EvFileWriter&) = delete;

    // False once writing has failed (problem() says why); the writer then
    // drops everything else it is given. Events outside the sensor are
    // left out (every reader would drop them).
    virtual bool appendEvents(const EventRecord* events, std::size_t count) = 0;
    // Triggers on a channel the format cannot hold are left out and
    // counted (triggersLeftOut()).
    virtual bool appendTrigger(const TriggerRecord& trigger) = 0;
    // Writes what is buffered and whatever the format puts at its end, and
    // closes the file; later appends are refused. False when any of it
    // failed, or when the path no longer names the file written.
    virtual bool finish() = 0;

    virtual const std::string& problem() const = 0;
    virtual std::uint64_t eventsWritten() const = 0;
    virtual std::uint64_t triggersWritten() const = 0;
    virtual std::uint64_t triggersLeftOut() const = 0;

protected:
    EvFileWriter() = default;
};

// A writer, or why there is none.
struct FileWriterOpening {
    std::unique_ptr<EvFileWriter> writer;
    std::string refusal;  // empty when `writer` is set
};

// Creates the regular file at `path` (or empties the one there), never
// through a link, and writes the start of a file of `options.type` into
// it. Refused, with the reason: a path that is a link, a folder or any
// other thing than a regular file of one link; a sensor the format cannot
// hold; a file that cannot be created or written.
QUORVEL_API FileWriterOpening openFileWriter(const std::string& path, const FileWriterOptions& options);

// The format's common name ("EVT 3.0", "CSV", ...).
QUORVEL_API const char* eventFileTypeName(EventFileType type);

}  // namespace quorvel
