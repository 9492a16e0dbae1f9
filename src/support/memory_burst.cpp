#include "support/memory_burst.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "support/timer.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kolvex {

#if defined(__GLIBC__)
namespace {

// Pieces up to this size come from the allocator's heaps, where a freed piece
// can serve again, instead of a mapping of their own that is unmapped when
// freed: the body of a large feed, or its repaired text.
constexpr int kHeapPieceLimit = 16 << 20;
// glibc's default: free memory over this at the top of a heap is returned.
constexpr int kDefaultTrim = 128 << 10;
// During a burst nothing is returned.
constexpr int kBurstTrim = 1 << 30;

struct BurstState {
  std::mutex mu;
  std::size_t active = 0;
  std::uint64_t generation = 0;  // changes whenever a burst begins or ends
  bool holding = false;          // the burst's trim threshold is in force
};

BurstState& burst_state() {
  // Never destroyed: a quiet-period task may run while the program exits.
  static BurstState* state = new BurstState();
  return *state;
}

void after_quiet(std::uint64_t generation) {
  BurstState& s = burst_state();
  {
    std::lock_guard lock(s.mu);
    if (s.active != 0 || s.generation != generation || !s.holding) return;
    mallopt(M_TRIM_THRESHOLD, kDefaultTrim);
    s.holding = false;
  }
  // Walking every heap takes tens of milliseconds: not on the timer thread.
  std::thread([] { malloc_trim(0); }).detach();
}

}  // namespace

MemoryBurst::MemoryBurst() {
  BurstState& s = burst_state();
  std::lock_guard lock(s.mu);
  ++s.active;
  ++s.generation;
  if (s.holding) return;
  static const bool heap_pieces = mallopt(M_MMAP_THRESHOLD, kHeapPieceLimit) == 1;
  (void)heap_pieces;  // on failure pieces stay mappings: slower, still correct
  mallopt(M_TRIM_THRESHOLD, kBurstTrim);
  s.holding = true;
}

MemoryBurst::~MemoryBurst() {
  BurstState& s = burst_state();
  std::lock_guard lock(s.mu);
  if (--s.active != 0) return;
  const std::uint64_t generation = ++s.generation;
  run_at(std::chrono::steady_clock::now() + kMemoryQuietPeriod, [generation] { after_quiet(generation); });
}

#else

MemoryBurst::MemoryBurst() = default;
MemoryBurst::~MemoryBurst() = default;

#endif

}  // namespace kolvex
