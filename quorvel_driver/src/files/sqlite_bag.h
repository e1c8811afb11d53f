// The rosbag2 SQLite container (".db3"): a SQLite database with the tables
// `topics` (id, name, type, serialization_format, ...) and `messages` (id,
// topic_id, timestamp: receive time in ns since the epoch, data: the CDR
// bytes), in every schema version; the columns read are those that every
// version has.
//
// The topic read is the first of type event_camera_msgs/msg/EventPacket by
// name (then id), its messages ordered by timestamp, then id, as rosbag2
// plays them. A message whose data starts with the zstd magic was
// compressed per message (rosbag2's "message" compression) and is
// decompressed.
#pragma once

#include "files/bag_opening.h"
#include "platform/random_access_file.h"

namespace quorvel {

// The 16 bytes a SQLite 3 database starts with.
inline constexpr char kSqliteMagic[] = "SQLite format 3";  // and its NUL: 16 bytes

// Lists the topic's messages of the database `file`. Not recognised when
// the file is no SQLite database; refused (with the reason) when it is one
// but no bag, or holds no topic to read.
BagOpening openSqliteBag(const RandomAccessFile& file, const BagCancelled& cancelled);

}  // namespace quorvel
