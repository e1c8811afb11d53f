// What this driver offers beyond the camera maker's interface that a caller
// can only find before it holds any object of ours: a table of functions,
// reached through one C entry point that a caller looks up at run time (by
// name, in the library that defines EvFileReader::createFileReader), so that
// the same caller still loads against a driver that has no such table.
//
// The table only grows: a caller checks `size` before it uses a member
// added after the first version.
#pragma once

#include "quorvel/export.h"

#include <cstddef>

#include "quorvel/file_report.h"

namespace quorvel {

struct DriverExtensions {
    std::size_t size = sizeof(DriverExtensions);
    // openFileReader(FileOpenRequest): an open whose opening pass gives up
    // when asked, and that says why it refused a file.
    FileOpening (*openFileReader)(FileOpenRequest request) = nullptr;
};

}  // namespace quorvel

// The name a caller looks up.
#define QUORVEL_DRIVER_EXTENSIONS_ENTRY "quorvel_driver_extensions_v1"

extern "C" QUORVEL_API const quorvel::DriverExtensions* quorvel_driver_extensions_v1();
