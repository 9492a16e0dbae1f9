// Runs one command of a table on the calling thread and waits for its reply,
// whether the command answers at once or later (a deferred reply).
#pragma once

#include <future>
#include <memory>

#include "lib/command.hpp"

namespace kolvex::testing {

inline Result<Reply> run_command(const CommandTable& table, const std::string& name, Json args,
                                 std::shared_ptr<const SharedState> state) {
  const Command* c = table.find(name);
  if (!c) return fail("no command " + name);
  Invocation call{Args(name, std::move(args)), std::move(state), nullptr};
  if (c->handler) return c->handler(call);
  auto done = std::make_shared<std::promise<Result<Reply>>>();
  auto reply = done->get_future();
  c->deferred(std::move(call), [done](Result<Reply> r) { done->set_value(std::move(r)); });
  return reply.get();
}

}  // namespace kolvex::testing
