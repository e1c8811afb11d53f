// The reader factories of the formats the library reads. Each recognises its
// format from the file's content and refuses any other file. Each takes how
// its opening pass shares its work out (tests force threads on small files);
// the readers of a factory that have a file open at once share its index.
#pragma once

#include <memory>

#include "files/index_pass.h"
#include "files/sorted_events.h"
#include "quorvel/registry.h"

namespace quorvel {

std::shared_ptr<FileReaderFactory> makeEvt3ReaderFactory(IndexPassPlan pass = {});
std::shared_ptr<FileReaderFactory> makeEvt2ReaderFactory(IndexPassPlan pass = {});
std::shared_ptr<FileReaderFactory> makeEvt21ReaderFactory(IndexPassPlan pass = {});
// The formats whose times may be out of order take the limits of their
// sorted copy too (tests make them small).
// AEDAT 4: "#!AER-DAT4.0", then packets of FlatBuffers.
std::shared_ptr<FileReaderFactory> makeAedat4ReaderFactory(SortLimits sorting = {});
// HDF5: the signature at byte 0 or after a user block, then the event
// layouts of public datasets, through libhdf5 (a build without it refuses
// such files, saying so).
std::shared_ptr<FileReaderFactory> makeHdf5ReaderFactory(SortLimits sorting = {});
std::shared_ptr<FileReaderFactory> makeDatReaderFactory(SortLimits sorting = {}, IndexPassPlan pass = {});
// Any file of text bytes with at least one event line.
std::shared_ptr<FileReaderFactory> makeTextReaderFactory(SortLimits sorting = {}, IndexPassPlan pass = {});
// ROS 2 bags of EventPackets: SQLite ("SQLite format 3" and the rosbag2
// tables) and MCAP ("\x89MCAP0\r\n").
std::shared_ptr<FileReaderFactory> makeRos2BagReaderFactory(SortLimits sorting = {}, IndexPassPlan pass = {});

}  // namespace quorvel
