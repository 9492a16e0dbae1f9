/*
 * Delivers command events to two sinks, each guarding its output with its own mutex so emitters on
 * different threads can't interleave: one writes flushed lines to stderr, the other appends to a
 * growing log and wakes its waiting readers.
 */
#include "events.hpp"

#include <cstdio>

namespace kolvex::ctl {

Result<void> StderrEvents::emit(std::string_view event, const Reply& payload) {
  const std::string line = dump_compact(Reply{{"event", std::string(event)}, {"payload", payload}});
  std::lock_guard lock(mu_);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return {};
}

Result<void> EventLog::emit(std::string_view event, const Reply& payload) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(
        Reply{{"seq", events_.size() + 1}, {"event", std::string(event)}, {"payload", payload}});
  }
  cv_.notify_all();
  return {};
}

Reply EventLog::after(std::uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, wait, [&] { return events_.size() > after; });
  Reply out = Reply::array();
  // Seq n sits at index n - 1, so index `after` is the first unseen event: with after = 2 and five
  // events, seq 3, 4 and 5 are copied; a timeout leaves the array empty.
  for (std::size_t i = after; i < events_.size(); ++i) out.push_back(events_[i]);
  return out;
}

}  // namespace kolvex::ctl
