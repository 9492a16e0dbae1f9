// The desktop's plug-in commands ("plugin:app|version", "plugin:http|fetch",
// ...): a command table declared like the core's, served by a dispatcher of
// its own behind the same bridge (lib/bridge.hpp). Free of any window
// toolkit; what only the desktop can do goes through Desktop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/bridge.hpp"
#include "lib/command.hpp"
#include "platform/context.hpp"
#include "update/updater.hpp"

namespace kolvex {

// What the plug-ins ask of the running desktop. All run on the main thread.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Hands an address that passed the open rule to the user's default
  // handler. A failure is logged, not reported.
  virtual void open_outside(const std::string& url) = 0;
  // Replaces the process with a fresh start of the program; returns only
  // when that failed, with the reason.
  virtual Error restart() = 0;
  // The page registered a listener for `event`: events held for want of
  // one are delivered now.
  virtual void page_listens(const std::string& event) = 0;
};

// Every plug-in command. `context` and `desktop` must outlive the table;
// `launch_links` are the kolvex: links the program was started with. Without
// `updater` the updater's commands reject.
CommandTable build_plugin_table(const AppContext& context, std::vector<std::string> launch_links,
                                Desktop& desktop, const std::shared_ptr<update::Updater>& updater = nullptr);

// Routes plug-in names to `plugins`, refusing those not granted to the
// context's window ("<name> not allowed on window <label>").
PluginRoute plugin_route(Dispatcher& plugins, const AppContext& context);

}  // namespace kolvex
