// CsvWriter: streams events into a text file of the form the text reader
// takes (text_format.h): a comment "# width=W height=H", the column names
// "t,x,y,p", then one line "t,x,y,p" per event, t in integer microseconds
// as the events hold it (absolute times stay absolute), p 1 for ON and 0
// for OFF. Text has no triggers: they are left out and counted. The
// contract is EvFileWriter's (quorvel/file_writer.h).
#pragma once

#include <memory>
#include <string>

#include "formats/byte_output.h"
#include "quorvel/file_writer.h"

namespace quorvel {

// A writer over `output` that has written the two head lines; empty, with
// the reason in `refusal`, when the sensor is no sensor's (sensor_size.h)
// or the head cannot be written.
std::unique_ptr<EvFileWriter> makeCsvWriter(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options,
                                            std::string& refusal);

}  // namespace quorvel
