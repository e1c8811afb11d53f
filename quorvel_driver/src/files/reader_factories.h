// The reader factories of the formats the library reads. Each recognises its
// format from the file's content and refuses any other file.
#pragma once

#include <memory>

#include "files/sorted_events.h"
#include "quorvel/registry.h"

namespace quorvel {

std::shared_ptr<FileReaderFactory> makeEvt3ReaderFactory();
std::shared_ptr<FileReaderFactory> makeEvt2ReaderFactory();
std::shared_ptr<FileReaderFactory> makeEvt21ReaderFactory();
// The formats whose times may be out of order take the limits of their
// sorted copy (tests make them small).
// AEDAT 4: "#!AER-DAT4.0", then packets of FlatBuffers.
std::shared_ptr<FileReaderFactory> makeAedat4ReaderFactory(SortLimits sorting = {});
std::shared_ptr<FileReaderFactory> makeDatReaderFactory(SortLimits sorting = {});
// Any file of text bytes with at least one event line.
std::shared_ptr<FileReaderFactory> makeTextReaderFactory(SortLimits sorting = {});

}  // namespace quorvel
