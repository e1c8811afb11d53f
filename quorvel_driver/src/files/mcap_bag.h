// The MCAP container (".mcap", records in formats/mcap_records.h) of a
// ROS 2 bag: the messages of the first channel, by topic name (then id),
// whose schema is event_camera_msgs/msg/EventPacket.
//
// With a summary whose CRC holds (or is 0), the messages are listed from
// it without reading the data: its Schemas and Channels, a ChunkIndex per
// chunk and, for the channel read, the MessageIndex that follows each
// chunk. When the summary's Statistics count more messages of the channel
// than the indexes list (messages outside chunks), or anything of the
// summary or an index does not read, the data section is walked instead,
// record by record from the start, into every chunk, up to DataEnd or the
// Footer; a record whose length runs past the end of the file ends the
// walk there (a file cut short).
//
// A chunk's records are read whole, or decompressed (one LZ4 frame, one
// zstd frame); a chunk whose records would take more than kMostChunkBytes,
// do not decompress to their stated size, or whose CRC (when not 0) does not
// match is left out: when walking its messages are not listed; when listed
// from the summary they are skipped by the opening pass, which checks the
// CRCs. The data section's CRC is not checked: it would cost a read of every
// other channel's chunks, and a damaged chunk is found by its own.
#pragma once

#include <cstdint>

#include "files/bag_opening.h"
#include "platform/random_access_file.h"

namespace quorvel {

// The most a chunk's records may take, stored or decompressed: as AEDAT 4's
// packets, so that a file of garbage cannot make a reader take more memory
// than a chunk of a real recording (rosbag2 writes chunks of about 1 MiB).
inline constexpr std::uint64_t kMostChunkBytes = std::uint64_t{256} << 20;

// Lists the channel's messages of the MCAP file `file`. Not recognised
// without the magic at its start; refused (with the reason) when it holds
// no channel to read.
BagOpening openMcapBag(const RandomAccessFile& file, const BagCancelled& cancelled);

}  // namespace quorvel
