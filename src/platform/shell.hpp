// The desktop shell over GTK 3 and WebKitGTK: the main window, the
// application origin, the bridge to the page and the plug-in commands.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "platform/context.hpp"
#include "platform/single_instance.hpp"

namespace kolvex {

namespace update {
class Updater;
}

struct ShellOptions {
  std::vector<std::string> argv;          // the program's own arguments, program path first
  std::vector<std::string> launch_links;  // kolvex: links the program was started with
  bool automation = false;                // let a WebDriver session drive the window
};

class Shell final : public AppHandle, public EventSink {
 public:
  using SetupHook = std::function<AppDirs(Shell&)>;

  Shell(AppContext context, ShellOptions options);
  ~Shell() override;

  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  void set_shared_state(std::shared_ptr<SharedState> state) { state_ = std::move(state); }
  void set_instance(InstanceServer* instance) { instance_ = instance; }
  void set_updater(std::shared_ptr<update::Updater> updater) { updater_ = std::move(updater); }

  // Opens the display, runs `setup` once on the main thread, shows the window
  // and runs the event loop until the window closes. An error when the
  // display cannot be opened. After the page asked for a restart it starts
  // the program again instead of returning (an error when that fails).
  Result<void> run(const SetupHook& setup);

  const AppContext& context() const { return context_; }

  // AppHandle
  EventSink& events() override { return *this; }
  bool has_window(std::string_view label) override;
  void request_focus(std::string_view label) override;

  // EventSink: delivers to the window's page; safe from any thread.
  Result<void> emit(std::string_view event, const Reply& payload) override;

  // Starts the program again in place of this one, with `args` (program path
  // first); answers only when that fails.
  static Result<void> relaunch(std::vector<std::string> args);

  // Internal entry points of the toolkit callbacks.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  AppContext context_;
  ShellOptions options_;
  Dispatcher* dispatcher_ = nullptr;
  std::shared_ptr<SharedState> state_;
  InstanceServer* instance_ = nullptr;
  std::shared_ptr<update::Updater> updater_;
  std::atomic<bool> window_alive_{false};
};

// Runs `fn` on the main loop's thread: at once when called there, otherwise
// as soon as the loop is idle.
void run_on_main(std::function<void()> fn);

}  // namespace kolvex
