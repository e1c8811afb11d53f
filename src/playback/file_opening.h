// Making the reader of an event file. With our driver, through the open of
// its extension table (quorvel/driver_extensions.h), whose opening pass (a
// whole read of the file, seconds for a large one) gives up when the open's
// stop says so; with any other driver, through createFileReader, which
// cannot be interrupted.
#pragma once

#include <memory>
#include <string>

#include "playback/open_stop.h"
#include "quorvel/file_reader.h"

namespace quorvel_native {

// The reader of the file at `driverPath` (bytes as the driver takes them),
// or null when no reader takes the file. Throws the stop's cancellation when
// the open is to give up before a reader was made (and no reader is left
// open). Any thread; `stop` is asked from the driver's threads too.
std::unique_ptr<quorvel::EvFileReader> openEventFileReader(const std::string& driverPath, PlaybackOpenStop& stop);

}  // namespace quorvel_native
