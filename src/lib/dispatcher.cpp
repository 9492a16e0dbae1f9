#include "lib/dispatcher.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

class ThreadPool final : public Executor {
 public:
  explicit ThreadPool(unsigned threads) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i) workers_.emplace_back([this] { loop(); });
  }
  ~ThreadPool() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
  }
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Runs a handler and turns a stray exception into an error reply, so nothing
// throws across the pool or the bridge.
Result<Reply> run_guarded(const Handler& handler, const Invocation& call) {
  try {
    return handler(call);
  } catch (const std::exception& e) {
    return fail(std::string("command failed: ") + e.what());
  } catch (...) {
    return fail("command failed");
  }
}

}  // namespace

std::unique_ptr<Executor> make_thread_pool(unsigned threads) { return std::make_unique<ThreadPool>(threads); }

Dispatcher::Dispatcher(CommandTable table, std::shared_ptr<SharedState> state, std::shared_ptr<EventSink> app,
                       Executor& workers)
    : table_(std::move(table)), state_(std::move(state)), app_(std::move(app)), workers_(workers) {}

bool Dispatcher::invoke_handler(const std::string& name, Json args, Responder respond) {
  const Command* command = table_.find(name);
  if (!command) return false;
  Invocation call{Args(name, std::move(args)), state_, app_};

  if (command->mode == Mode::Sync) {
    respond(run_guarded(command->handler, call));
    return true;
  }
  workers_.post([command, call = std::move(call), respond = std::move(respond)]() mutable {
    if (command->handler) {
      respond(run_guarded(command->handler, call));
      return;
    }
    try {
      command->deferred(std::move(call), respond);
    } catch (const std::exception& e) {
      // A deferred handler that throws has not replied yet.
      respond(fail(std::string("command failed: ") + e.what()));
    } catch (...) {
      respond(fail("command failed"));
    }
  });
  return true;
}

}  // namespace kolvex
