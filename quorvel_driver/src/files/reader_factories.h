// The reader factories of the formats the library reads. Each recognises its
// format from the file's content and refuses any other file.
#pragma once

#include <memory>

#include "quorvel/registry.h"

namespace quorvel {

std::shared_ptr<FileReaderFactory> makeEvt3ReaderFactory();
std::shared_ptr<FileReaderFactory> makeEvt2ReaderFactory();
std::shared_ptr<FileReaderFactory> makeEvt21ReaderFactory();
// AEDAT 4: "#!AER-DAT4.0", then packets of FlatBuffers.
std::shared_ptr<FileReaderFactory> makeAedat4ReaderFactory();
std::shared_ptr<FileReaderFactory> makeDatReaderFactory();
// Any file of text bytes with at least one event line.
std::shared_ptr<FileReaderFactory> makeTextReaderFactory();

}  // namespace quorvel
