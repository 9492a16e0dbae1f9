// invoke_handler: takes each call by name, decodes nothing itself (handlers
// read their Args), runs Sync commands on the calling thread and Async ones on
// the worker pool, and sends exactly one reply per taken call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/command.hpp"

namespace kolvex {

// Runs tasks on worker threads. Thread-safe.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void post(std::function<void()> task) = 0;
};

// A fixed pool of worker threads; the destructor finishes queued tasks and joins.
std::unique_ptr<Executor> make_thread_pool(unsigned threads);

class Dispatcher {
 public:
  Dispatcher(CommandTable table, std::shared_ptr<SharedState> state, std::shared_ptr<EventSink> app,
             Executor& workers);

  // Returns false, without replying, when `name` is no command of the table.
  // Otherwise replies once through `respond`: before returning for Sync
  // commands, later from a worker (or the HTTP loop) for Async ones.
  bool invoke_handler(const std::string& name, Json args, Responder respond);

  SharedState& state() { return *state_; }

 private:
  CommandTable table_;
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<EventSink> app_;
  Executor& workers_;
};

}  // namespace kolvex
