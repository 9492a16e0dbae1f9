// The desktop shell over GTK 3 and WebKitGTK: the main window, the
// application origin, the page's end of the bridge and what the plug-in
// commands need of the desktop.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/bridge.hpp"
#include "platform/context.hpp"
#include "platform/plugins.hpp"
#include "platform/single_instance.hpp"

namespace kolvex {

struct ShellOptions {
  std::vector<std::string> argv;          // the program's own arguments, program path first
  std::vector<std::string> launch_links;  // kolvex: links the program was started with
  bool automation = false;                // let a WebDriver session drive the window
};

class Shell final : public AppHandle, public EventSink, public Desktop {
 public:
  using DirsHook = std::function<AppDirs(Shell&)>;
  using SetupHook = std::function<void(Shell&, const AppDirs&)>;

  Shell(AppContext context, ShellOptions options);
  ~Shell() override;

  // Messages from the page go to `bridge`; until it is set they are refused.
  void set_bridge(Bridge* bridge) { bridge_ = bridge; }
  void set_instance(InstanceServer* instance) { instance_ = instance; }

  // Opens the display, builds and shows the window in the directories that
  // `dirs` gives and starts loading its page; then runs `setup` once with
  // those directories on the main thread while the web processes start, and
  // runs the event loop until the window closes. The page's messages arrive
  // through the loop, so no command is handled before `setup` returns. An
  // error when the display cannot be opened.
  Result<void> run(const DirsHook& dirs, const SetupHook& setup);

  const AppContext& context() const { return context_; }

  // AppHandle
  EventSink& events() override { return *this; }
  bool has_window(std::string_view label) override;
  void request_focus(std::string_view label) override;

  // EventSink: delivers to the window's page; safe from any thread. A
  // "deep-link-received" that no listener of the page takes (the window is
  // not built yet, the page loads, or it has not subscribed) is held until
  // the page listens for it; only after the window closed is it refused.
  Result<void> emit(std::string_view event, const Reply& payload) override;

  // Desktop: main thread only. restart() closes the window the way the user
  // would (the page's storage is saved, the single-instance lock released),
  // then starts the program again: an installed copy through its `current`
  // link, so after an update the new version comes up. Launch links are not
  // passed on.
  void open_outside(const std::string& url) override;
  Error restart() override;
  void page_listens(const std::string& event) override;

  // Internal entry points of the toolkit callbacks.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  AppContext context_;
  ShellOptions options_;
  Bridge* bridge_ = nullptr;
  InstanceServer* instance_ = nullptr;
  std::atomic<bool> window_alive_{false};
  std::atomic<bool> window_closed_{false};
};

// Connects to the display ahead of `Shell::run`, on the main thread while no
// other thread loads libraries: the toolkit loads the GL driver here, and
// that load would otherwise wait on the audio thread's. A failure is only
// remembered: `Shell::run` tries again and reports it.
void open_display_early();

// Runs `fn` on the main loop's thread: at once when called there, otherwise
// as soon as the loop is idle.
void run_on_main(std::function<void()> fn);

}  // namespace kolvex
