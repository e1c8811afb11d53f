// openFileReader's way with a list of reader factories, for an open that
// cannot ask the registry: one made while the registry is being built (a
// replay camera's file, checked when the camera setting is read).
#pragma once

#include <memory>
#include <vector>

#include "quorvel/file_report.h"
#include "quorvel/registry.h"

namespace quorvel {

// As openFileReader(request), asking `factories` in their order.
FileOpening openWithFactories(const std::vector<std::shared_ptr<FileReaderFactory>>& factories, FileOpenRequest request);

}  // namespace quorvel
