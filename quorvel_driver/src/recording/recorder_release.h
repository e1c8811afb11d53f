// Letting go of a recorder whose recording is over. Its queue's chunks were
// allocated on the camera's stream thread, batch by batch, and are freed
// when the recorder goes; glibc keeps freed memory in the arena that served
// it (and the host's frame buffers in the main one) instead of returning it,
// so a long session that rotates its recording every 30 s ended an hour up
// to 60 MiB above its warm-up, resident but unused. Once a recorder has gone
// the freed memory of every arena goes back to the system (glibc only;
// elsewhere the allocator returns it by itself or not at all).
#pragma once

#include <memory>

#include "recording/recorder.h"

namespace quorvel {

// Finishes `recorder` (if any), drops this reference to it and, if that was
// the last, returns the memory freed by it and by everything else to the
// system. Not on the recorder's own writer thread.
void finishAndRelease(std::shared_ptr<Recorder> recorder);

}  // namespace quorvel
