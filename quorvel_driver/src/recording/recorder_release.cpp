#include "recording/recorder_release.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel {

void finishAndRelease(std::shared_ptr<Recorder> recorder) {
    if (!recorder) return;
    recorder->finish();
    const bool last = recorder.use_count() == 1;
    recorder.reset();
    if (!last) return;
#if defined(__GLIBC__)
    // A few milliseconds for a heap of some hundred MiB, once a segment.
    malloc_trim(0);
#endif
}

}  // namespace quorvel
