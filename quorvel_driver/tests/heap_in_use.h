// The bytes a process holds on the heap now, for tests that a read's memory
// does not follow what its span holds: sampled while the read runs (in its
// callbacks), the largest sample less the bytes before is what the read
// took at most. Known only with glibc's own allocator: empty under the
// sanitizers (theirs replaces it) and on other systems, and a test then
// checks everything but the memory.
#pragma once

#include <cstddef>
#include <optional>

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
#define QUORVEL_TEST_HEAP_KNOWN 1
#endif
#else
#define QUORVEL_TEST_HEAP_KNOWN 1
#endif
#endif

#ifdef QUORVEL_TEST_HEAP_KNOWN
#include <malloc.h>
#endif

namespace quorvel::testing {

inline std::optional<std::size_t> heapBytesInUse() {
#ifdef QUORVEL_TEST_HEAP_KNOWN
    const struct mallinfo2 info = mallinfo2();
    // Small blocks from the arenas, large ones mapped on their own.
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

// The most a stretch of work held beyond what was held when it began.
class HeapPeak {
public:
    HeapPeak() : base_(heapBytesInUse()) {}
    void sample() {
        const auto now = heapBytesInUse();
        if (now && base_ && *now > *base_) most_ = std::max(most_, *now - *base_);
    }
    bool known() const { return base_.has_value(); }
    std::size_t mostBeyondStart() const { return most_; }

private:
    std::optional<std::size_t> base_;
    std::size_t most_ = 0;
};

}  // namespace quorvel::testing
