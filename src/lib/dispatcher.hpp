// invoke_handler: takes each call by name, runs Sync commands on the calling
// thread and Async ones on the worker pool, and sends exactly one reply per
// call, whatever the handler does: an unknown name, a stray exception and a
// deferred handler that drops its Responder are all answered.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "lib/command.hpp"
#include "support/executor.hpp"

namespace kolvex {

class Dispatcher {
 public:
  Dispatcher(CommandTable table, std::shared_ptr<SharedState> state, std::shared_ptr<EventSink> app,
             Executor& workers);

  // Replies once through `respond`: before returning for Sync commands and
  // for a name that is no command of the table ("command <name> not found"),
  // later from a worker (or the HTTP loop) for Async ones. Never throws.
  void invoke_handler(const std::string& name, Json args, Responder respond);

  bool has_command(std::string_view name) const { return table_.find(name) != nullptr; }

  SharedState& state() { return *state_; }

 private:
  CommandTable table_;
  std::shared_ptr<SharedState> state_;
  std::shared_ptr<EventSink> app_;
  Executor& workers_;
};

}  // namespace kolvex
