// Giving the memory that the allocator keeps free back to the system: after
// work that spread large buffers over several threads (each thread's
// allocations come from an arena of its own, whose free pages the allocator
// otherwise keeps), so that the process does not keep the peak of that work.
#pragma once

namespace quorvel_native {

// Any thread. Costs a walk over the allocator's free lists; does nothing
// where the allocator has no such call.
void returnFreeMemoryToSystem() noexcept;

}  // namespace quorvel_native
