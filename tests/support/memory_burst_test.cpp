/*
 * Measures what a live MemoryBurst does to malloc: freed memory stays with the process while one
 * lives and goes back to the system a quiet period after it ends. churn makes the load, and page
 * faults or resident memory show the result. Both figures cover the whole process, so work on
 * other threads would count too.
 */
#include "support/memory_burst.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

constexpr std::size_t kPiece = 320 << 10;  // a feed body's size
constexpr std::size_t kPieces = 48;
// 320 KiB times 48 is 15 MiB, or 3840 pages of 4 KiB.
constexpr long kPages = static_cast<long>(kPiece * kPieces / 4096);
constexpr std::chrono::milliseconds kQuiet = kMemoryQuietPeriod;

long minor_faults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Resident anonymous memory in KiB.
long rss_anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "RssAnon:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 10, '\n');
  }
  return -1;
}

// Allocates the pieces, writes to every page and frees them again.
void churn() {
  std::vector<char*> pieces;
  for (std::size_t i = 0; i < kPieces; ++i) {
    auto* p = static_cast<char*>(std::malloc(kPiece));
    ASSERT_NE(p, nullptr);
    // One write per page makes it resident; volatile keeps the compiler from dropping writes that
    // nothing reads.
    for (std::size_t at = 0; at < kPiece; at += 4096) static_cast<volatile char*>(p)[at] = 1;
    pieces.push_back(p);
  }
  // Freed only once all are allocated, so the full 15 MiB is in use at one time.
  for (char* p : pieces) std::free(p);
}

#if defined(__GLIBC__)

TEST(MemoryBurst, FreedPiecesServeAgainWithoutFreshPages) {
  MemoryBurst burst;
  churn();
  const long before = minor_faults();
  churn();
  churn();
  // Fresh pages would cost about 7680 faults over the two rounds; fewer than 384 are allowed.
  EXPECT_LT(minor_faults() - before, kPages / 10);
}

TEST(MemoryBurst, IdleMemoryGoesBackAfterTheQuietPeriod) {
  std::optional<MemoryBurst> burst;
  burst.emplace();
  churn();
  const long held = rss_anon_kib();
  ASSERT_GT(held, 0);
  burst.reset();
  const long piece_kib = static_cast<long>(kPiece * kPieces / 1024);
  long now = held;
  // Polls for about ten quiet periods at most and stops once half of the 15 MiB is gone.
  for (int i = 0; i < 100 && now > held - piece_kib / 2; ++i) {
    std::this_thread::sleep_for(kQuiet / 10);
    now = rss_anon_kib();
  }
  // Held through the burst, handed back after it.
  EXPECT_LE(now, held - piece_kib / 2) << "held " << held << " KiB";
}

TEST(MemoryBurst, ANewBurstKeepsItsMemoryThroughAnEarlierQuietPeriod) {
  std::optional<MemoryBurst> first;
  first.emplace();
  first.reset();  // its quiet period starts now
  MemoryBurst second;
  // Outlasts the first burst's quiet period while the second is alive, so a release still pending
  // from the first would show up as faults below.
  std::this_thread::sleep_for(kQuiet + kQuiet / 2);
  churn();
  const long before = minor_faults();
  churn();
  EXPECT_LT(minor_faults() - before, kPages / 10);
}

#endif

}  // namespace
}  // namespace kolvex
