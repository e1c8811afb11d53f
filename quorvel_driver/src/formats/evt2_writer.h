// Evt2Writer: streams events and triggers into an EVT 2.0 file (word layout
// in evt2_format.h): the '%' header, then 32-bit words, a TIME_HIGH
// whenever the time's bits 33..6 change and keep-alive TIME_HIGH words in
// pauses longer than kMaxWrittenStep units, so that no reader misses a
// wrap of the 34-bit time. With a start (FileWriterOptions::startTimeUs)
// the words count from it and the header says so ("% start_time_us N").
// The contract is EvFileWriter's (quorvel/file_writer.h).
#pragma once

#include <memory>
#include <string>

#include "formats/byte_output.h"
#include "quorvel/file_writer.h"

namespace quorvel {

// A writer over `output` that has written the header; empty, with the
// reason in `refusal`, when the format cannot hold the sensor (1 to 2048
// on each side) or the header cannot be written.
std::unique_ptr<EvFileWriter> makeEvt2Writer(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options,
                                             std::string& refusal);

}  // namespace quorvel
