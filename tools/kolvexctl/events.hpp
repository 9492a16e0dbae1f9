// Event sinks of kolvexctl: one that prints each event as a JSON line on
// standard error, and one that keeps a numbered log for GET /events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "lib/command.hpp"

namespace kolvex::ctl {

class StderrEvents final : public EventSink {
 public:
  Result<void> emit(std::string_view event, const Reply& payload) override;

 private:
  std::mutex mu_;
};

class EventLog final : public EventSink {
 public:
  Result<void> emit(std::string_view event, const Reply& payload) override;

  // Events with a sequence number above `after`, as [{seq, event, payload}];
  // waits up to `wait` for the first one.
  Reply after(std::uint64_t after, std::chrono::milliseconds wait);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Reply> events_;  // events_[i] has seq i + 1
};

}  // namespace kolvex::ctl
