// Leveled log lines with a per-module target ("kolvex_lib::sync::queue").
// Lines go to standard error unless a sink is installed; tests install a
// capturing sink. All functions are thread-safe.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex::log {

enum class Level { Error = 0, Warn = 1, Info = 2, Debug = 3 };

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

using Sink = std::function<void(const Record&)>;

// Replaces the sink; an empty function restores standard error.
void set_sink(Sink sink);

// Lines above this level are dropped. Default Info, or KOLVEX_LOG
// ("error", "warn", "info", "debug") when set.
void set_max_level(Level level);
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

std::string_view level_name(Level level);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

// Collects every line (all levels) while alive; restores standard error after.
class CaptureSink {
 public:
  struct Line {
    Level level;
    std::string target;
    std::string message;
  };
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Line> lines() const;
  // Every message joined with newlines, for substring checks.
  std::string text() const;
  bool contains(std::string_view needle) const;

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
  Level previous_level_;
};

}  // namespace kolvex::log
