/*
 * Sends plug-in commands by name through a Bridge and checks the replies, the exact error texts
 * and what reached a recording desktop. The fixture gives the bridge a core dispatcher with an
 * empty command table and a route to a second dispatcher that holds the plug-in table, so the
 * answers here come from the plug-in side. Replies arrive by callback, and the fixture turns each
 * into a blocking result. The last test skips the bridge and compares the table with the granted
 * names and with the names quoted in the page script's source.
 */
#include "platform/plugins.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <iterator>
#include <regex>

#include "support/http_client.hpp"

namespace kolvex {
namespace {

struct FakeDesktop final : Desktop {
  std::vector<std::string> opened;
  std::vector<std::string> listened;
  int restarts = 0;
  void open_outside(const std::string& url) override { opened.push_back(url); }
  // Counts the request and reports failure, so the test process lives on and the error text can be
  // followed back through the bridge.
  Error restart() override {
    ++restarts;
    return fail("restart failed: test");
  }
  void page_listens(const std::string& event) override { listened.push_back(event); }
};

std::shared_ptr<SharedState> with_http() {
  auto state = std::make_shared<SharedState>();
  state->http = HttpClient::create();
  return state;
}

class PluginsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, not in the order of this list: desktop and workers
  // exist before the dispatchers that refer to them, and bridge comes last. Keep that order when
  // adding members, since destruction runs it backwards.
  PluginsTest()
      : context(generated_context()),
        workers(make_thread_pool(1)),
        plugins(build_plugin_table(context, {"kolvex://open?x=1"}, desktop), with_http(), nullptr, *workers),
        bridge(core, plugin_route(plugins, context)) {}

  // Waits without a time limit, so a command that never runs its callback hangs the test. The
  // callback shares ownership of the promise.
  Result<Reply> call(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<Result<Reply>>>();
    auto reply = promise->get_future();
    bridge.call(name, std::move(args), [promise](Envelope e) { promise->set_value(std::move(e.result)); });
    return reply.get();
  }

  AppContext context;
  FakeDesktop desktop;
  std::unique_ptr<Executor> workers;
  Dispatcher core{CommandTable{}, std::make_shared<SharedState>(), nullptr, *workers};
  Dispatcher plugins;
  Bridge bridge;
};

TEST_F(PluginsTest, GrantedCommandsAnswer) {
  EXPECT_EQ(*call("plugin:app|version"), Reply(context.version));
  EXPECT_EQ(*call("plugin:app|name"), Reply("KOLVEX"));
  EXPECT_EQ(*call("plugin:app|identifier"), Reply(context.identifier));
  EXPECT_EQ(*call("plugin:deep-link|get_current"), Reply::parse(R"(["kolvex://open?x=1"])"));
  // The launch links are handed over once; a later query does not replay them.
  EXPECT_EQ(*call("plugin:deep-link|get_current"), Reply(nullptr));
  EXPECT_TRUE(call("plugin:event|listen", {{"event", "deep-link-received"}}).ok());
  EXPECT_EQ(desktop.listened, std::vector<std::string>{"deep-link-received"});
  EXPECT_EQ(call("plugin:process|restart").error(), "restart failed: test");
  EXPECT_EQ(desktop.restarts, 1);
  EXPECT_EQ(call("plugin:process|exit", {{"code", 0}}).error(),
            "plugin:process|exit not allowed on window main");
}

TEST_F(PluginsTest, OpenUrlOpensOnlyWhatTheOpenRuleAllows) {
  struct Case {
    Json args;
    const char* error;  // nullptr: opened
  } cases[] = {
      {{{"url", "https://example.org/a"}}, nullptr},
      {{{"url", "mailto:someone@example.org"}}, nullptr},
      {{{"url", "file:///etc/passwd"}}, "not allowed to open this address"},
      {{{"url", "javascript:alert(1)"}}, "not allowed to open this address"},
      {Json::object(), "invalid args `url` for command `open_url`: missing required key url"},
      {{{"url", 5}},
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = call("plugin:opener|open_url", c.args);
    // An unexpected success is compared as "ok", so it fails with a readable message and error()
    // is not read from a success.
    if (c.error) {
      EXPECT_EQ(r.ok() ? "ok" : r.error(), c.error) << c.args.dump();
    } else {
      EXPECT_TRUE(r.ok()) << c.args.dump() << ": " << r.error();
    }
  }
  // Exact equality also proves that the refused and malformed calls never reached the desktop.
  EXPECT_EQ(desktop.opened,
            (std::vector<std::string>{"https://example.org/a", "mailto:someone@example.org"}));
}

TEST_F(PluginsTest, HttpFetchRefusesAddressesOffTheAllowList) {
  // The expected text ends at the path: the query, here secret=1, must not show up in the error.
  EXPECT_EQ(call("plugin:http|fetch", {{"url", "https://example.org/x?secret=1"}}).error(),
            "url not allowed on the configured scope: https://example.org/x");
}

// No plug-in name may be known without a handler: every grant and every
// name the page-side script calls is a command of the table.
TEST_F(PluginsTest, EveryGrantedOrScriptedNameHasAHandler) {
  CommandTable table = build_plugin_table(context, {}, desktop);
  for (const auto& name : context.granted) EXPECT_NE(table.find(name), nullptr) << name;
  std::ifstream in(KOLVEX_SOURCE_DIR "/src/platform/bridge_script.cpp");
  std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Matches single-quoted literals only and captures the name without its quotes.
  std::regex name("'(plugin:[^']+)'");
  int seen = 0;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), name); it != std::sregex_iterator();
       ++it) {
    EXPECT_NE(table.find((*it)[1].str()), nullptr) << (*it)[1].str();
    ++seen;
  }
  // An unreadable source file gives an empty script and no matches; without this check the loop
  // would then pass with nothing tested.
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace kolvex
