#include "lib/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <mutex>

namespace kolvex {
namespace {

std::string failure_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("command failed: ") + e.what();
  } catch (...) {
    return "command failed";
  }
}

std::string rejection_name(const std::string& name) {
  if (name.rfind(kPluginPrefix, 0) != 0) return name;
  auto bar = name.find('|');
  return bar == std::string::npos ? name : name.substr(bar + 1);
}

// Runs a handler and turns a stray exception into an error reply, so nothing
// throws across the pool or the bridge.
Result<Reply> run_guarded(const Handler& handler, const Invocation& call) {
  try {
    return handler(call);
  } catch (...) {
    return fail(failure_text(std::current_exception()));
  }
}

// Holds a call's responder: the first reply goes through, later ones are
// dropped, and a call whose every copy of the responder is gone unanswered
// (a deferred handler that lost it) is rejected.
class ReplyOnce {
 public:
  ReplyOnce(std::string command, Responder respond)
      : command_(std::move(command)), respond_(std::move(respond)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() { send(fail("command " + command_ + " ended without a reply")); }

  void send(Result<Reply> result) {
    if (sent_.exchange(true)) return;
    try {
      respond_(std::move(result));
    } catch (...) {
      // The transport failed; there is no one left to tell.
    }
  }

 private:
  std::string command_;
  Responder respond_;
  std::atomic<bool> sent_{false};
};

}  // namespace

Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<SharedState> state, std::shared_ptr<EventSink> app,
                       Executor& workers)
    : table_(std::move(table)), state_(std::move(state)), app_(std::move(app)), workers_(workers) {}

void Dispatcher::invoke_handler(const std::string& name, Json args, Responder respond) {
  auto once = std::make_shared<ReplyOnce>(name, std::move(respond));
  Responder reply = [once](Result<Reply> r) { once->send(std::move(r)); };
  const Command* command = table_.find(name);
  if (!command) return reply(fail("command " + name + " not found"));
  try {
    Invocation call{Args(rejection_name(name), std::move(args)), state_, app_};
    if (command->mode == Mode::Sync) return reply(run_guarded(command->handler, call));
    workers_.post([command, call = std::move(call), reply]() mutable {
      if (command->handler) return reply(run_guarded(command->handler, call));
      try {
        command->deferred(std::move(call), reply);
      } catch (...) {
        // Answers only if the handler had not replied before it threw.
        reply(fail(failure_text(std::current_exception())));
      }
    });
  } catch (...) {
    reply(fail(failure_text(std::current_exception())));
  }
}

}  // namespace kolvex
