/*
 * A line that passes enabled() goes to write(), which hands it to the installed sink or, without
 * one, to standard error. The threshold is an atomic outside the mutex, so a dropped line costs
 * one load and no lock. CaptureSink works through the same two globals: it swaps in its own sink
 * and lowers no line's chance of arriving by raising the threshold to Debug, then undoes both.
 */
#include "support/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kolvex::log {
namespace {

// Held while the sink runs, not just while it is replaced: calls to a sink never overlap, and a
// sink that itself logs or calls set_sink would deadlock.
std::mutex g_mu;
Sink g_sink;

Level initial_level() {
  const char* env = std::getenv("KOLVEX_LOG");
  if (!env) return Level::Info;
  if (std::strcmp(env, "error") == 0) return Level::Error;
  if (std::strcmp(env, "warn") == 0) return Level::Warn;
  if (std::strcmp(env, "debug") == 0) return Level::Debug;
  return Level::Info;
}

std::atomic<int> g_max{static_cast<int>(initial_level())};

void to_stderr(const Record& r) {
  auto now = std::chrono::system_clock::now();
  // One millisecond count feeds both parts of the stamp: 1234567 gives second 1234 and the suffix
  // .567.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  fmt::print(stderr, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {:5} {}: {}\n", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000, level_name(r.level),
             r.target, r.message);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
  }
  return "?";
}

void set_sink(Sink sink) {
  std::lock_guard lock(g_mu);
  g_sink = std::move(sink);
}

void set_max_level(Level level) { g_max.store(static_cast<int>(level)); }

bool enabled(Level level) { return static_cast<int>(level) <= g_max.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  Record record{level, target, message};
  std::lock_guard lock(g_mu);
  if (g_sink) {
    g_sink(record);
  } else {
    to_stderr(record);
  }
}

CaptureSink::CaptureSink() : previous_level_(static_cast<Level>(g_max.load())) {
  set_max_level(Level::Debug);
  set_sink([this](const Record& r) {
    std::lock_guard lock(mu_);
    // The record only views the caller's text, so both strings are copied to outlive the call.
    lines_.push_back({r.level, std::string(r.target), std::string(r.message)});
  });
}

CaptureSink::~CaptureSink() {
  // Taking g_mu here waits for a write in progress, so no sink call can reach lines_ once it is
  // destroyed.
  set_sink({});
  set_max_level(previous_level_);
}

std::vector<CaptureSink::Line> CaptureSink::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string CaptureSink::text() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& l : lines_) {
    out += l.message;
    out += '\n';
  }
  return out;
}

bool CaptureSink::contains(std::string_view needle) const { return text().find(needle) != std::string::npos; }

}  // namespace kolvex::log
