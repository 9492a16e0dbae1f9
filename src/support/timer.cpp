#include "support/timer.hpp"

#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

struct Entry {
  std::chrono::steady_clock::time_point when;
  std::uint64_t order;  // equal instants run in the order they were asked for
  std::function<void()> task;
  bool operator>(const Entry& other) const {
    return when != other.when ? when > other.when : order > other.order;
  }
};

class TimerThread {
 public:
  TimerThread() : thread_([this] { run(); }) { thread_.detach(); }

  void add(std::chrono::steady_clock::time_point when, std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      queue_.push(Entry{when, next_order_++, std::move(task)});
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto when = queue_.top().when;
      if (std::chrono::steady_clock::now() < when) {
        wake_.wait_until(lock, when);
        continue;
      }
      std::function<void()> task = std::move(const_cast<Entry&>(queue_.top()).task);
      queue_.pop();
      lock.unlock();
      task();
      // Its captures go before the lock is taken again: releasing them may
      // ask for another task.
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  std::uint64_t next_order_ = 0;
  std::thread thread_;
};

}  // namespace

void run_at(std::chrono::steady_clock::time_point when, std::function<void()> task) {
  // Never destroyed: tasks may still be queued while the program exits.
  static TimerThread* timer = new TimerThread();
  timer->add(when, std::move(task));
}

}  // namespace kolvex
