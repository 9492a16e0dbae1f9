#include "commands/sync_commands/sync_commands.hpp"

#include "commands/sync_commands/migration.hpp"
#include "commands/sync_commands/sync_run.hpp"
#include "lib/growing_pool.hpp"
#include "sync/network/network.hpp"

namespace kolvex {

namespace {

Command async(std::string name, Handler handler) {
  Command c;
  c.name = std::move(name);
  c.mode = Mode::Async;
  c.handler = std::move(handler);
  return c;
}

// Where commands that wait on the network or on the account lock run, so
// that the worker pool stays free for the page's db_get and db_set.
Executor& waiting_executor() {
  static const std::unique_ptr<Executor> pool = make_growing_pool();
  return *pool;
}

// A command whose handler may wait for a long time: it replies later from
// waiting_executor() instead of holding a worker meanwhile.
Command waiting(std::string name, Handler handler) {
  Command c;
  c.name = std::move(name);
  c.mode = Mode::Async;
  c.deferred = [handler = std::move(handler)](Invocation call, Responder reply) {
    waiting_executor().post([handler, call = std::move(call), reply = std::move(reply)] {
      try {
        reply(handler(call));
      } catch (const std::exception& e) {
        reply(fail(std::string("command failed: ") + e.what()));
      } catch (...) {
        reply(fail("command failed"));
      }
    });
  };
  return c;
}

template <class T>
Result<Reply> to_reply(Result<T> r) {
  if (!r) return std::move(r).take_error();
  if constexpr (requires { r->to_json(); })
    return Reply(r->to_json());
  else
    return Reply(*r);
}

}  // namespace

void register_sync_commands(CommandTable& table) {
  table.add(waiting("check_online", [](const Invocation& call) -> Result<Reply> {
    auto http = call.http();
    if (!http) return std::move(http).take_error();
    return Reply(check_online(**http));
  }));
  table.add(waiting("get_sync_status", [](const Invocation& call) -> Result<Reply> {
    auto db = call.db();
    if (!db) return std::move(db).take_error();
    auto http = call.http();
    if (!http) return std::move(http).take_error();
    // The status of the signed-in user's changes; without a user, those of
    // nobody signed in.
    auto user = call.args.optional<std::string>("userId");
    if (!user) return std::move(user).take_error();
    return to_reply(get_sync_status(**db, **http, user->value_or("local-user")));
  }));
  for (const char* name : {"sync_now", "pull_from_supabase"}) {
    const bool push = std::string_view(name) == "sync_now";
    table.add(waiting(name, [push](const Invocation& call) -> Result<Reply> {
      auto db = call.db();
      if (!db) return std::move(db).take_error();
      auto http = call.http();
      if (!http) return std::move(http).take_error();
      auto user = call.args.required<std::string>("userId");
      if (!user) return std::move(user).take_error();
      auto token = call.args.required<std::string>("token");
      if (!token) return std::move(token).take_error();
      return to_reply(push ? sync_now(**db, **http, *user, *token) : pull_from_supabase(**db, **http, *user, *token));
    }));
  }
  table.add(waiting("migrate_local_user", [](const Invocation& call) -> Result<Reply> {
    auto db = call.db();
    if (!db) return std::move(db).take_error();
    auto user = call.args.required<std::string>("userId");
    if (!user) return std::move(user).take_error();
    return to_reply(migrate_local_user(**db, *user));
  }));
  table.add(waiting("cleanup_migrated_local_user", [](const Invocation& call) -> Result<Reply> {
    auto db = call.db();
    if (!db) return std::move(db).take_error();
    return to_reply(cleanup_migrated_local_user(**db));
  }));
  table.add(waiting("migrate_cloud_to_local_user", [](const Invocation& call) -> Result<Reply> {
    auto db = call.db();
    if (!db) return std::move(db).take_error();
    auto http = call.http();
    if (!http) return std::move(http).take_error();
    auto user = call.args.required<std::string>("userId");
    if (!user) return std::move(user).take_error();
    auto token = call.args.required<std::string>("accessToken");
    if (!token) return std::move(token).take_error();
    return to_reply(migrate_cloud_to_local_user(**db, **http, *user, *token));
  }));
  table.add(waiting("migrate_auth_to_local_user", [](const Invocation& call) -> Result<Reply> {
    auto db = call.db();
    if (!db) return std::move(db).take_error();
    auto user = call.args.required<std::string>("userId");
    if (!user) return std::move(user).take_error();
    return to_reply(migrate_auth_to_local_user(**db, *user));
  }));
  table.add(async("debug_sync_queue", [](const Invocation& call) -> Result<Reply> {
    auto db = call.db();
    if (!db) return std::move(db).take_error();
    return to_reply(debug_sync_queue(**db));
  }));
  table.add(async("debug_dump_table", [](const Invocation& call) -> Result<Reply> {
    auto db = call.db();
    if (!db) return std::move(db).take_error();
    auto name = call.args.required<std::string>("table");
    if (!name) return std::move(name).take_error();
    return to_reply(debug_dump_table(**db, *name));
  }));
}

}  // namespace kolvex
