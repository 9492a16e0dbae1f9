/*
 * Runs queued tasks on a set of threads that grows when too few are waiting. post and the worker
 * loop share the queue, the idle count and the stop flag under one mutex, released while a task
 * runs.
 */
#include "lib/growing_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

class GrowingPool final : public Executor {
 public:
  ~GrowingPool() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void post(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    // A notified thread still counts as idle, and its task as queued, until it gets the lock. With
    // one idle thread, a second quick post sees two tasks and starts a thread.
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    try {
      threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
      // No thread to spare: the task waits for the next free one.
      cv_.notify_one();
    }
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      // Stopping alone does not end a thread: queued tasks still run first.
      if (queue_.empty()) return;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<Executor> make_growing_pool() { return std::make_unique<GrowingPool>(); }

}  // namespace kolvex
