// Memory for bursts of work that allocate and free megabytes in large pieces,
// such as a category fetch (response bodies, repaired documents, items).
// Left to itself, glibc hands such pieces back to the kernel as soon as they
// are freed, and the next burst touches fresh pages, each one a page fault;
// on a virtual machine a fault costs more than the work done on the page.
// While a burst runs, freed memory stays with the allocator for reuse. Once no
// burst has run for kMemoryQuietPeriod, what is free goes back to the system
// (on a thread of its own), so an idle process holds no more than it would
// have without bursts. Without glibc this does nothing.
#pragma once

#include <chrono>

namespace kolvex {

inline constexpr std::chrono::seconds kMemoryQuietPeriod{3};

// Held while a piece of a burst runs; bursts may overlap and nest, and a
// scope may end on any thread. Not copyable.
class MemoryBurst {
 public:
  MemoryBurst();
  ~MemoryBurst();
  MemoryBurst(const MemoryBurst&) = delete;
  MemoryBurst& operator=(const MemoryBurst&) = delete;
};

}  // namespace kolvex
