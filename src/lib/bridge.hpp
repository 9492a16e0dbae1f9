// The one boundary between a caller and the commands: the window's page and
// kolvexctl (one call, stdin lines, the loopback server) all hand a message
// text here and get exactly one envelope back. Free of any window toolkit.
//
// Message:  {"id": any (optional), "cmd": name, "args": {...} (optional, null = {})}
// Envelope: {"id": the message's id (only when it had one), "ok": true, "value": V}
//           {"id": ..., "ok": false, "error": "text"}
// The formats are described in docs/bridge.md.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"

namespace kolvex {

// The one reply to one message.
struct Envelope {
  std::optional<Reply> id;  // the message's id, when it had one
  bool malformed = false;   // the text was no message at all
  Result<Reply> result = Reply(nullptr);

  std::string text() const;
};

// Where plug-in names go. Without a dispatcher every plug-in name is unknown.
struct PluginRoute {
  Dispatcher* dispatcher = nullptr;
  // The rejection of a plug-in command the caller may not use; nothing when
  // it may. Asked only for names the plug-in table knows.
  std::function<std::optional<std::string>(const std::string& name)> refuse;
};

class Bridge {
 public:
  // Whether the message (parsed, with any fields the caller added) comes
  // from a caller that may call commands at all.
  using Gate = std::function<bool(const Json& message)>;
  using Send = std::function<void(Envelope)>;

  explicit Bridge(Dispatcher& core, PluginRoute plugins = {}) : core_(core), plugins_(std::move(plugins)) {}

  // Parses `text`, checks the gate (a refused caller gets "command <name>
  // not allowed from this page"), routes plug-in names, dispatches, and
  // sends the envelope exactly once: before returning for malformed,
  // refused, unknown and Sync calls, later from another thread otherwise.
  void handle(std::string_view text, const Gate& gate, Send send);

  // The same for a call already split into name and arguments.
  void call(const std::string& name, Json args, Send send);

 private:
  void dispatch(std::optional<Reply> id, const std::string& name, Json args, Send send);

  Dispatcher& core_;
  PluginRoute plugins_;
};

}  // namespace kolvex
