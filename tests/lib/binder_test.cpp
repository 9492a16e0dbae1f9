/*
 * Checks how the command builders turn a handler's parameter list into argument decoding, state
 * lookup and a reply. Each test builds commands from lambdas and sends them through call(), which
 * puts one command into a fresh table and dispatcher and blocks until the reply arrives. The
 * shared state belongs to the fixture and is passed to every dispatcher, so a test can remove or
 * restore the database between calls.
 */
#include <gtest/gtest.h>

#include <future>

#include "db/database.hpp"
#include "lib/dispatcher.hpp"
#include "support/test_store.hpp"

namespace kolvex {
namespace {

// Offers to_json() as its conversion to JSON; the reply cases return it both bare and inside a
// Result to show that either form is converted.
struct Point {
  int x = 0;
  OrderedJson to_json() const { return OrderedJson{{"x", x}}; }
};

class BinderTest : public ::testing::Test {
 protected:
  BinderTest() : state(std::make_shared<SharedState>()), workers(make_thread_pool(2)) {}

  // The dispatcher and its table are local, so the method must not return before the reply is in.
  // The promise is shared because the responder can be copied and may run on a worker. A command
  // that never replied would block get() for good, since the local pointer keeps the promise
  // alive.
  Result<Reply> call(const Command& command, const char* args) {
    CommandTable table;
    table.add(command);
    Dispatcher d(std::move(table), state, nullptr, *workers);
    auto promise = std::make_shared<std::promise<Result<Reply>>>();
    auto reply = promise->get_future();
    d.invoke_handler(command.name, Json::parse(args), [promise](Result<Reply> r) { promise->set_value(std::move(r)); });
    return reply.get();
  }

  // Members are destroyed in reverse order, so the workers go first and the state and store that
  // their tasks use go after them.
  testing::TestStore store;
  std::shared_ptr<SharedState> state;
  std::unique_ptr<Executor> workers;
};

// The parameter order decides which rejection answers the call.
TEST_F(BinderTest, FirstUnfilledParameterInOrderIsTheRejection) {
  // The key list names only the parameters read from JSON; Database& is filled from the state and
  // has no key. With {"a":1} and no database both parameters are unfillable, so this command
  // reports `db` while the next one, with the order swapped, reports `a`.
  auto state_first = async_command("s", {"a"}, [](Database&, std::string) { return true; });
  auto argument_first = async_command("a", {"a"}, [](std::string, Database&) { return true; });
  auto two_args = sync_command("t", {"a", "b"}, [](std::string, bool) { return true; });
  struct Case {
    const Command* command;
    const char* args;
    bool with_db;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {&state_first, R"({"a":1})", false, "state not managed for field `db` on command `s`"},
      {&state_first, R"({"a":1})", true, "invalid args `a` for command `s`: invalid type: integer `1`, expected a string"},
      {&argument_first, R"({"a":1})", false, "invalid args `a` for command `a`: invalid type: integer `1`, expected a string"},
      {&argument_first, R"({"a":"x"})", false, "state not managed for field `db` on command `a`"},
      {&two_args, R"({"b":"no"})", false, "invalid args `a` for command `t`: missing required key a"},
      {&two_args, R"({"a":"x","b":"no"})", false, "invalid args `b` for command `t`: invalid type: string \"no\", expected a boolean"},
      {&two_args, R"({"a":"x","b":false})", false, nullptr},
  };
  for (const auto& c : cases) {
    // Set before each call, because a case without a database would otherwise inherit the one left
    // by the case before it.
    state->db = c.with_db ? store.shared() : nullptr;
    auto r = call(*c.command, c.args);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.command->name << " " << c.args << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.command->name << " " << c.args;
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST_F(BinderTest, ParameterFormsAndReplies) {
  // Optional keys: absent and null are "not given"; string_view and const
  // references see the decoded value.
  auto optional = async_command("o", {"k", "v"},
                                [](const std::optional<std::string>& k, std::string_view v) -> Result<Json> {
                                  return Json{{"k", k ? Json(*k) : Json(nullptr)}, {"v", v}};
                                });
  // All three calls use the same command: the key left out, the key as null and the key given. The
  // first two must be indistinguishable to the handler.
  EXPECT_EQ(*call(optional, R"({"v":"x"})"), Reply::parse(R"({"k":null,"v":"x"})"));
  EXPECT_EQ(*call(optional, R"({"k":null,"v":"x"})"), Reply::parse(R"({"k":null,"v":"x"})"));
  EXPECT_EQ(*call(optional, R"({"k":"a","v":"x"})"), Reply::parse(R"({"k":"a","v":"x"})"));

  // A void result becomes null, plain values and to_json() types are converted, and a Result is
  // unwrapped first. Errors get a prefix so that one text comparison covers success and failure.
  const std::pair<Command, const char*> replies[] = {
      {sync_command("void", []() -> Result<void> { return {}; }), "null"},
      {sync_command("plain", [] { return 7; }), "7"},
      {sync_command("to_json", [] { return Point{3}; }), R"({"x":3})"},
      {sync_command("result", []() -> Result<Point> { return Point{4}; }), R"({"x":4})"},
      {sync_command("failed", []() -> Result<Point> { return fail("no"); }), "error: no"},
  };
  for (const auto& [command, expected] : replies) {
    auto r = call(command, "{}");
    EXPECT_EQ(r.ok() ? dump_compact(*r) : "error: " + r.error(), expected) << command.name;
  }
}

// The Responder is not in the key list, as it comes from the dispatcher. When n is missing the
// rejection is sent without running the handler, so the caller still gets its answer.
TEST_F(BinderTest, DeferredHandlerGetsTheResponderAfterItsArguments) {
  auto deferred = deferred_command("d", {"n"}, [](double n, Responder reply) { reply(Reply(n * 2)); });
  EXPECT_EQ(*call(deferred, R"({"n":2})"), Reply(4.0));
  EXPECT_EQ(call(deferred, R"({})").error(), "invalid args `n` for command `d`: missing required key n");
}

}  // namespace
}  // namespace kolvex
