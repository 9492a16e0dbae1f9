/*
 * Checks that the dispatcher answers each call exactly once, on the expected thread and with the
 * expected value or error. The fixture joins a test database, the shared state and a four-thread
 * pool; make() builds a dispatcher over the program's command table or a table of the test's own,
 * and call() sends one command and waits for it. Replies are collected under a mutex, because
 * workers may add them while the test thread reads. Tests looking for a surplus reply pause before
 * they count.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "commands/settings/settings.hpp"
#include "db/database.hpp"
#include "support/test_store.hpp"

namespace kolvex {
namespace {

using testing::TestStore;

// Accepts every event and drops it, so a command that emits does not fail for want of a listener.
struct NoEvents final : EventSink {
  Result<void> emit(std::string_view, const Reply&) override { return {}; }
};

// Records every reply with the thread it came from.
struct Replies {
  struct Entry {
    Result<Reply> result;
    std::thread::id thread;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Entry> entries;

  // The returned function holds a bare pointer to this object, which must therefore outlive every
  // reply that may still arrive. The thread id is taken inside the call, so it names the thread
  // that delivers the reply.
  Responder responder() {
    return [this](Result<Reply> r) {
      std::lock_guard lock(mu);
      entries.push_back({std::move(r), std::this_thread::get_id()});
      cv.notify_all();
    };
  }
  // Replies that came before the wait count too, so a synchronous answer returns at once. On a
  // timeout the assertion leaves only this helper and the caller carries on; in call() the at(0)
  // then throws instead of reading past the end.
  void wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return entries.size() >= n; }));
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() : state(std::make_shared<SharedState>()), workers(make_thread_pool(4)) {
    state->db = store.shared();
  }
  // The dispatcher shares the fixture's state and uses its pool by reference, so it must not
  // outlive the fixture.
  Dispatcher make(CommandTable table = build_command_table()) {
    return Dispatcher(std::move(table), state, std::make_shared<NoEvents>(), *workers);
  }
  // One call through the dispatcher; the reply, waited for.
  Result<Reply> call(Dispatcher& d, const std::string& name, const char* args) {
    Replies r;
    d.invoke_handler(name, Json::parse(args), r.responder());
    r.wait_for(1);
    return std::move(r.entries.at(0).result);
  }

  TestStore store;
  std::shared_ptr<SharedState> state;
  std::unique_ptr<Executor> workers;
};

// Every command of the program, with its mode.
const std::map<std::string, Mode> kAllCommands = {
    {"db_get", Mode::Async},
    {"db_set", Mode::Async},
    {"db_delete", Mode::Async},
    {"clear_failed_sync_items", Mode::Async},
    {"clear_all_data", Mode::Sync},
    {"set_sync_enabled", Mode::Sync},
    {"get_sync_enabled", Mode::Sync},
    {"fetch_feeds", Mode::Async},
    {"fetch_custom_feed", Mode::Async},
    {"fetch_og_metadata", Mode::Async},
    {"sync_now", Mode::Async},
    {"pull_from_supabase", Mode::Async},
    {"check_online", Mode::Async},
    {"get_sync_status", Mode::Async},
    {"migrate_local_user", Mode::Async},
    {"cleanup_migrated_local_user", Mode::Async},
    {"migrate_cloud_to_local_user", Mode::Async},
    {"migrate_auth_to_local_user", Mode::Async},
    {"debug_sync_queue", Mode::Async},
    {"debug_dump_table", Mode::Async},
    {"audio_play", Mode::Async},
    {"audio_pause", Mode::Async},
    {"audio_resume", Mode::Async},
    {"audio_stop", Mode::Async},
    {"audio_set_volume", Mode::Async},
    {"audio_get_state", Mode::Async},
    {"audio_is_playing", Mode::Async},
};

TEST(CommandTableContents, EveryCommandIsRegisteredWithItsMode) {
  const CommandTable table = build_command_table();
  std::vector<std::string> registered = table.names();
  // The map above iterates in name order, so sorting lines the two lists up. Comparing whole lists
  // catches a missing, an extra and a doubled name alike.
  std::sort(registered.begin(), registered.end());
  std::vector<std::string> expected;
  for (const auto& [name, mode] : kAllCommands) expected.push_back(name);
  EXPECT_EQ(registered, expected);
  for (const auto& [name, mode] : kAllCommands) {
    const Command* c = table.find(name);
    if (c == nullptr) continue;  // reported above
    EXPECT_EQ(c->mode, mode) << name;
    // A command needs something to run: a direct handler in either mode, or a deferred one, which
    // is accepted only with Async.
    EXPECT_TRUE(c->handler || (c->deferred && c->mode == Mode::Async)) << name;
  }
}

TEST_F(DispatcherTest, NamesMatchWholeAndCaseSensitive) {
  auto d = make();
  // Near misses of real names: wrong case, a space before or after, a cut-off name, a trailing
  // newline and the empty string. None may be trimmed or folded into a match.
  const std::vector<std::string> names = {"DB_GET",           "db_get ", " db_get", "db_ge",
                                          "Get_sync_enabled", "",        "db_get\n"};
  Replies r;
  for (const auto& name : names) d.invoke_handler(name, Json::object(), r.responder());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(r.mu);
  ASSERT_EQ(r.entries.size(), names.size());  // each answered once, at once
  // Unknown names are answered on the calling thread during invoke_handler, so the replies stand
  // in call order and index i belongs to names[i].
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(r.entries[i].result.error(), "command " + names[i] + " not found");
    EXPECT_EQ(r.entries[i].thread, std::this_thread::get_id());
  }
}

TEST_F(DispatcherTest, SyncCommandsReplyOnTheCallingThreadAsyncOnAWorker) {
  auto d = make();
  Replies sync;
  d.invoke_handler("get_sync_enabled", Json::object(), sync.responder());
  {
    std::lock_guard lock(sync.mu);
    ASSERT_EQ(sync.entries.size(), 1u);  // already answered when invoke_handler returns
    EXPECT_EQ(sync.entries[0].thread, std::this_thread::get_id());
    EXPECT_EQ(*sync.entries[0].result, Reply(false));
  }

  Replies async;
  d.invoke_handler("db_get", Json::parse(R"({"table":"boards","userId":"u"})"), async.responder());
  async.wait_for(1);
  // A different thread id shows that the handler did not run inside invoke_handler; the result
  // itself is an empty array because the store has no boards.
  EXPECT_NE(async.entries[0].thread, std::this_thread::get_id());
  EXPECT_EQ(*async.entries[0].result, Reply::array());
}

TEST_F(DispatcherTest, ArgumentDecoding) {
  auto d = make();
  // For a rejected case the error must quote both the key and the command. In the db_set case with
  // table 5, data null and userId 7, only `table` may be named, since decoding stops at the first
  // bad parameter. Null is refused for the required `enabled` but accepted for the optional `key`,
  // and unknown keys are ignored.
  struct Case {
    const char* command;
    const char* args;
    const char* key;  // the offending key named in the rejection; nullptr: accepted
  } cases[] = {
      {"set_sync_enabled", R"({"enabled":"true"})", "enabled"},
      {"set_sync_enabled", R"({})", "enabled"},
      {"set_sync_enabled", R"({"enabled":null})", "enabled"},
      {"db_get", R"({"table":"boards","key":5,"userId":"u"})", "key"},
      {"db_get", R"({"table":"boards"})", "userId"},
      {"db_set", R"({"table":5,"data":null,"userId":7})", "table"},  // the first in parameter order
      {"db_set", R"({"table":"boards","userId":"u"})", "data"},
      {"db_delete", R"({"table":"boards","userId":"u"})", "key"},
      {"db_get", R"({"table":"boards","key":null,"userId":"u"})", nullptr},
      {"get_sync_enabled", R"({"userId":"ignored"})", nullptr},
  };
  for (const auto& c : cases) {
    auto r = call(d, c.command, c.args);
    if (!c.key) {
      EXPECT_TRUE(r.ok()) << c.command << " " << c.args << ": " << r.error();
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.command << " " << c.args;
    EXPECT_NE(r.error().find(std::string("`") + c.key + "`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(std::string("`") + c.command + "`"), std::string::npos) << r.error();
  }
  // The string "true" is not converted to a boolean, so the stored setting keeps its initial
  // false.
  EXPECT_FALSE(*get_sync_enabled(store.db()));  // the rejected set never ran
  // A null key asks for the list, which is empty here, while a given key asks for one record,
  // which is null when absent. The two answers prove that null was decoded as "not given".
  EXPECT_EQ(*call(d, "db_get", R"({"table":"boards","key":null,"userId":"u"})"), Reply::array());
  EXPECT_TRUE(call(d, "db_get", R"({"table":"boards","key":"x","userId":"u"})")->is_null());
}

// Both calls pass decoding, since "settings" is a string and [] is valid JSON data, so these
// errors come from the handlers and must arrive without a prefix or the command name.
TEST_F(DispatcherTest, HandlerErrorsPassUnchanged) {
  auto d = make();
  EXPECT_EQ(call(d, "db_get", R"({"table":"settings","userId":"u"})").error(),
            "Invalid table name: settings");
  EXPECT_EQ(call(d, "db_set", R"({"table":"boards","data":[],"userId":"u"})").error(),
            "Data must have an 'id' field");
}

TEST_F(DispatcherTest, MissingStateIsRejected) {
  // The dispatcher reads the same shared state, so clearing the pointer here leaves it without a
  // database; the call must be rejected by name and not dereference null.
  state->db = nullptr;
  auto d = make();
  auto r = call(d, "get_sync_enabled", "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("db"), std::string::npos);
}

TEST_F(DispatcherTest, AHandlerThatThrowsInsideTheLockPoisonsLaterCalls) {
  CommandTable table = build_command_table();
  Command broken;
  broken.name = "db_get";  // replaces the real one in this table
  broken.mode = Mode::Async;
  broken.handler = [](const Invocation& call) -> Result<Reply> {
    // The lock is still held when the exception leaves the handler, so it is released during
    // unwinding and the database is marked as poisoned. The call itself gets an error reply, and
    // the next command, an unmodified one, is refused because of that mark.
    auto lock = (*call.db())->lock();
    throw std::runtime_error("bug");
  };
  table.add(std::move(broken));
  auto d = make(std::move(table));
  EXPECT_FALSE(call(d, "db_get", "{}").ok());
  EXPECT_EQ(call(d, "get_sync_enabled", "{}").error(), "poisoned lock: another task failed inside");
}

// Exactly one reply is the dispatcher's property, whatever the handler does.
TEST_F(DispatcherTest, AnswersOnceWhateverTheHandlerDoes) {
  // The first reply wins, so a second reply or a later exception changes nothing. A thrown int has
  // no message and gives the bare "command failed", while a standard exception adds its text. A
  // handler that returns without replying or keeping the responder still produces an error for the
  // caller.
  CommandTable table;
  table.add(deferred_command("twice", [](Responder reply) {
    reply(Reply(1));
    reply(Reply(2));
  }));
  table.add(deferred_command("reply_then_throw", [](Responder reply) {
    reply(Reply(1));
    throw std::runtime_error("late");
  }));
  table.add(deferred_command("throw_other", [](Responder) { throw 42; }));
  table.add(deferred_command("drop", [](Responder) {}));
  table.add(sync_command("sync_throw", []() -> Result<void> { throw std::runtime_error("bug"); }));
  auto d = make(std::move(table));
  const std::pair<const char*, const char*> cases[] = {
      {"twice", "1"},
      {"reply_then_throw", "1"},
      {"throw_other", "error: command failed"},
      {"drop", "error: command drop ended without a reply"},
      {"sync_throw", "error: command failed: bug"},
  };
  for (const auto& [name, expected] : cases) {
    // A fresh collector for each case keeps the count of one command apart from the others.
    Replies r;
    d.invoke_handler(name, Json::object(), r.responder());
    r.wait_for(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second reply would show up here
    std::lock_guard lock(r.mu);
    ASSERT_EQ(r.entries.size(), 1u) << name;
    const auto& result = r.entries[0].result;
    EXPECT_EQ(result.ok() ? dump_compact(*result) : "error: " + result.error(), expected) << name;
  }
}

TEST_F(DispatcherTest, EveryConcurrentCallGetsExactlyOneReply) {
  auto d = make();
  constexpr int kCalls = 60;
  Replies r;
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      // Thread t takes every third index from t on, 20 calls each for 60 in all. Odd indices write
      // and even ones read, which makes 30 writes with distinct ids and 30 reads.
      for (int i = t; i < kCalls; i += 3) {
        const std::string id = "b" + std::to_string(i);
        Json args = {{"table", "boards"}, {"data", {{"id", id}, {"name", id}}}, {"userId", "u"}};
        d.invoke_handler(i % 2 ? "db_set" : "db_get",
                         i % 2 ? args : Json{{"table", "boards"}, {"userId", "u"}}, r.responder());
      }
    });
  }
  // Joining shows only that the calls were handed over; both commands are asynchronous, so their
  // replies may still be on the way.
  for (auto& c : callers) c.join();
  r.wait_for(kCalls);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second reply would show up here
  std::lock_guard lock(r.mu);
  EXPECT_EQ(r.entries.size(), static_cast<std::size_t>(kCalls));
  for (const auto& e : r.entries) EXPECT_TRUE(e.result.ok()) << e.result.error();
  // Each of the 30 writes leaves one board and one queue entry, so a lost or doubled write shows
  // up in either count.
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM boards"), std::to_string(kCalls / 2));
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM sync_queue"), std::to_string(kCalls / 2));
}

}  // namespace
}  // namespace kolvex
