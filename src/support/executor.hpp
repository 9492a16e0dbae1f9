// Where background tasks run.
#pragma once

#include <functional>
#include <memory>

namespace kolvex {

// Runs tasks on worker threads. Thread-safe.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> task) = 0;
};

// A fixed pool of worker threads; the destructor finishes queued tasks and joins.
std::unique_ptr<Executor> make_thread_pool(unsigned threads);

}  // namespace kolvex
