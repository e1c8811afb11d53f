// The opening pass of an AEDAT 4 file: the packets walked once, each packet
// of the event stream decompressed and verified and what it holds counted,
// so that the event count and the span are exact and a packet that does
// not decompress or verify is left out from the start (reads then skip it
// the same way). Consecutive packets make up runs of about 32 KiB of file,
// one checkpoint each, with the times of their events. The trigger
// stream's packets are copied, sorted by time; a file whose events are out
// of time order is noticed and its events copied too (sorted_events.h).
//
// On several threads: the headers are walked in batches (the file data
// table, when it verifies, lets the walk go on past a header that does not
// fit), and while one thread walks the next batch the others decompress
// and count the event packets of this one, each into a buffer of its own
// of at most a MiB. A packet larger than that, or one they could not
// decompress within their limits (zstd windows up to 4 MiB), and every
// trigger packet, is left to the calling thread, which then folds the
// batch into runs in file order. So the index is the same on any number of
// threads, and the memory a thread costs is bounded whatever a packet
// holds.
//
// Cancellation is asked between packets on every thread, and between
// pieces of a large body; a cancelled pass makes no index and leaves
// nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files/aedat4_index.h"
#include "files/aedat4_layout.h"
#include "files/open_cancellation.h"
#include "platform/random_access_file.h"
#include "files/sorted_events.h"

namespace quorvel {

struct Aedat4PassPlan {
    // 0: as many as openThreads() says (QUORVEL_OPEN_THREADS, or the
    // machine's).
    unsigned threads = 0;
    // Compressed bytes of event packets per thread in a batch, and no
    // thread for less than that in the whole file.
    std::uint64_t bytesPerThread = std::uint64_t{4} << 20;
};

// The index of the file's packets as `layout` describes them. Empty when
// a sorted copy cannot be made (the reason goes to `refusal` when given) or
// when `cancellation` said to give up.
std::optional<Aedat4Index> indexAedat4File(const RandomAccessFile& file, const Aedat4Layout& layout,
                                           const SortLimits& sorting, const Aedat4PassPlan& plan,
                                           const OpenCancellation* cancellation, std::string* refusal);

}  // namespace quorvel
