/*
 * Checks the way from a JSON text message to a reply envelope. The bridge parses the text, asks
 * the gate if there is one, and passes the command to the core dispatcher or, for a "plugin:"
 * name, to the plug-in dispatcher unless the route's check refuses it. The result is wrapped
 * together with the id of the message. The fixture runs both dispatchers on one worker pool, and
 * handle() waits for the envelope.
 */
#include "lib/bridge.hpp"

#include <gtest/gtest.h>

#include <future>

namespace kolvex {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  // The two tables are kept apart so that a reply shows which dispatcher was reached; plug-in
  // commands are registered under their full name, prefix included.
  BridgeTest() : workers(make_thread_pool(2)) {
    CommandTable core_table;
    core_table.add(sync_command("echo", {"v"}, [](Json v) { return v; }));
    core = std::make_unique<Dispatcher>(std::move(core_table), std::make_shared<SharedState>(), nullptr, *workers);
    CommandTable plugin_table;
    plugin_table.add(sync_command("plugin:t|granted", [] { return "g"; }));
    plugin_table.add(sync_command("plugin:t|refused", [] { return "r"; }));
    plugin_table.add(sync_command("plugin:t|open", {"url"}, [](std::string url) { return url; }));
    plugins = std::make_unique<Dispatcher>(std::move(plugin_table), std::make_shared<SharedState>(), nullptr,
                                           *workers);
  }

  // The callback returns the refusal text, which becomes the error as it stands, or nothing to let
  // the command pass. The route holds a bare pointer to the plug-in dispatcher, so it must not
  // outlive the fixture.
  PluginRoute route() {
    return {plugins.get(), [](const std::string& name) -> std::optional<std::string> {
              if (name == "plugin:t|refused") return name + " not allowed on window main";
              return std::nullopt;
            }};
  }

  // Leaving out the gate admits every message. The promise is shared because the callback can be
  // copied and may be called from another thread.
  static Envelope handle(Bridge& bridge, std::string_view text, const Bridge::Gate& gate = nullptr) {
    auto promise = std::make_shared<std::promise<Envelope>>();
    auto reply = promise->get_future();
    bridge.handle(text, gate, [promise](Envelope e) { promise->set_value(std::move(e)); });
    return reply.get();
  }

  // Declared before the dispatchers because both are built on this pool; it is therefore destroyed
  // after them.
  std::unique_ptr<Executor> workers;
  std::unique_ptr<Dispatcher> core;
  std::unique_ptr<Dispatcher> plugins;
};

// An id comes back with its own JSON type, 7 as a number and "a" as a string, and is left out when
// the message had none. Absent and null args both act as an empty object. A malformed message is
// answered without an id even if it had one, as {"id":1,"cmd":5} shows.
TEST_F(BridgeTest, MessagesAndTheirEnvelopes) {
  Bridge bridge(*core, route());
  struct Case {
    const char* message;
    const char* envelope;
    bool malformed = false;
  } cases[] = {
      {R"({"id":7,"cmd":"echo","args":{"v":[1]}})", R"({"id":7,"ok":true,"value":[1]})"},
      {R"({"cmd":"echo","args":{"v":"x"}})", R"({"ok":true,"value":"x"})"},
      {R"({"id":"a","cmd":"echo"})", R"({"id":"a","ok":false,"error":"invalid args `v` for command `echo`: missing required key v"})"},
      {R"({"id":1,"cmd":"echo","args":null})", R"({"id":1,"ok":false,"error":"invalid args `v` for command `echo`: missing required key v"})"},
      {R"({"id":1,"cmd":"nope"})", R"({"id":1,"ok":false,"error":"command nope not found"})"},
      {R"({"id":1,"cmd":"plugin:t|granted"})", R"({"id":1,"ok":true,"value":"g"})"},
      {R"({"id":1,"cmd":"plugin:t|refused"})", R"({"id":1,"ok":false,"error":"plugin:t|refused not allowed on window main"})"},
      // Unknown plug-in names are unknown, granted or not.
      {R"({"id":1,"cmd":"plugin:t|nope"})", R"({"id":1,"ok":false,"error":"command plugin:t|nope not found"})"},
      // A plug-in command's rejection names it by its own part.
      {R"({"id":1,"cmd":"plugin:t|open","args":{"url":3}})", R"({"id":1,"ok":false,"error":"invalid args `url` for command `open`: invalid type: integer `3`, expected a string"})"},
      {R"({"id":1,"cmd":"echo","args":{"v":"x"}})", R"({"id":1,"ok":true,"value":"x"})"},
      {"", R"({"ok":false,"error":"malformed message: expected {\"cmd\": name, \"args\": {...}}"})", true},
      {R"([1])", R"({"ok":false,"error":"malformed message: expected {\"cmd\": name, \"args\": {...}}"})", true},
      {R"({"id":1,"cmd":5})", R"({"ok":false,"error":"malformed message: expected {\"cmd\": name, \"args\": {...}}"})", true},
  };
  for (const auto& c : cases) {
    Envelope e = handle(bridge, c.message);
    // Compared as text, so the order of the keys in the envelope is part of what is checked.
    EXPECT_EQ(e.text(), c.envelope) << c.message;
    EXPECT_EQ(e.malformed, c.malformed) << c.message;
  }
}

// Even "plugin:t|granted", which works with a route, gets the ordinary not-found error here.
TEST_F(BridgeTest, WithoutAPluginTableEveryPluginNameIsUnknown) {
  Bridge bridge(*core);
  EXPECT_EQ(handle(bridge, R"({"cmd":"plugin:t|granted"})").text(),
            R"({"ok":false,"error":"command plugin:t|granted not found"})");
}

// A refused caller reaches no command, not even an unknown one.
TEST_F(BridgeTest, TheGateRefusesBeforeAnyDispatch) {
  Bridge bridge(*core, route());
  // The gate sees the whole parsed message, so the token sits beside cmd and args and not inside
  // args.
  auto token_gate = [](const Json& m) { return m.contains("token") && m["token"] == "t0k"; };
  EXPECT_EQ(handle(bridge, R"({"id":2,"cmd":"echo","args":{"v":1},"token":"t0k"})", token_gate).text(),
            R"({"id":2,"ok":true,"value":1})");
  // The second message also lacks the argument v. Had it been dispatched, the error would be about
  // the missing key; the refusal shows that the gate came first. The id is still returned.
  for (const char* message : {R"({"id":2,"cmd":"echo","args":{"v":1}})", R"({"id":2,"cmd":"echo","token":"bad"})"}) {
    EXPECT_EQ(handle(bridge, message, token_gate).text(),
              R"({"id":2,"ok":false,"error":"command echo not allowed from this page"})");
  }
  // The route would allow this command, so the refusal can only come from the gate, which covers
  // plug-in names as well.
  EXPECT_EQ(handle(bridge, R"({"id":2,"cmd":"plugin:t|granted"})", token_gate).result.error(),
            "command plugin:t|granted not allowed from this page");
}

}  // namespace
}  // namespace kolvex
