// Aedat4Writer: streams events and triggers into an AEDAT 4 file laid out
// as the recorders of that camera family lay theirs out (aedat4_format.h):
// the version line, the IOHeader as a size-prefixed FlatBuffer at byte 14
// (its fields aligned counting from the size), packets of size-prefixed
// FlatBuffers compressed as the header says, and at the end the file data
// table, whose place the IOHeader then gives (written again over itself,
// same size). Streams: 0 the polarity events ("EVTS", with the sensor's
// size), 1 the triggers ("TRIG": channel 0 as the external input's edges,
// channel 1 as the generator's; other channels are left out and counted).
//
// Events go in packets of kPacketEvents; each packet is built and
// compressed on one of a few threads while the caller goes on, and written
// in order, so that compressing does not hold the conversion back. What a
// writer holds is bounded: the packets in flight, and the data table, of
// one entry per packet up to kMostTableEntries (beyond that the file is
// written without a table, which readers do without by walking the
// packets).
//
// The contract is EvFileWriter's (quorvel/file_writer.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "formats/byte_output.h"
#include "quorvel/file_writer.h"

namespace quorvel {

namespace aedat4 {
constexpr std::size_t kPacketEvents = 16384;
constexpr std::size_t kPacketTriggers = 1024;
constexpr std::size_t kMostTableEntries = std::size_t{1} << 20;
}  // namespace aedat4

// A writer over `output` that has written the version line and the
// IOHeader; empty, with the reason in `refusal`, when the sensor is no
// sensor's (sensor_size.h) or the start cannot be written. `threads`: the
// threads that compress packets beside the caller's (0: as many as help,
// from the machine's hardware threads; 1 or more: that many).
std::unique_ptr<EvFileWriter> makeAedat4Writer(std::unique_ptr<ByteOutput> output, const FileWriterOptions& options,
                                               std::string& refusal, unsigned threads = 0);

}  // namespace quorvel
