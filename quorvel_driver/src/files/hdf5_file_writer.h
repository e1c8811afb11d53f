// Hdf5FileWriter: streams events into an HDF5 file in the layout of the
// DSEC dataset (formats/hdf5_layout.h): the group /events with the 1-D
// datasets x and y (uint16), t (int64, microseconds less t_offset), p
// (uint8, 1 for ON), and the attributes width and height that state the
// sensor (DSEC's own files state none); the scalar /t_offset (int64: the
// start, FileWriterOptions::startTimeUs, else 0); and /ms_to_idx (uint64:
// entry k is the index of the first event with t >= k ms, for k up to the
// last event's millisecond). HDF5 holds no triggers: they are left out and
// counted.
//
// The datasets grow a chunk at a time, so that memory stays bounded:
// chunks of kChunkRows rows, compressed as FileWriterOptions::columns says.
// ms_to_idx stops growing past kMostMsEntries (a span of some 74 hours):
// readers then find times by t itself, as they do for files without it.
//
// libhdf5 writes the file itself, so that this writer lies beside the
// reader, under the library's one lock (hdf5_library.h), rather than among
// the formats' writers over a ByteOutput. The path is created as a regular
// file never through a link first (regular_file.h), and checked to name
// that file when the writer finishes.
//
// The contract is EvFileWriter's (quorvel/file_writer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "quorvel/file_writer.h"

namespace quorvel {

namespace hdf5 {
inline constexpr std::size_t kChunkRows = 65536;
inline constexpr std::size_t kMsIndexChunkRows = 16384;
inline constexpr std::uint64_t kMostMsEntries = std::uint64_t{1} << 28;
}  // namespace hdf5

// A writer that has made the file and its datasets; empty, with the reason
// in `refusal`, when the path is refused, the sensor is no sensor's, the
// library cannot make the file or lacks the filter asked for, or this
// build has no libhdf5.
std::unique_ptr<EvFileWriter> makeHdf5FileWriter(const std::string& path, const FileWriterOptions& options,
                                                 std::string& refusal);

}  // namespace quorvel
