#include "commands/sync_commands/sync_commands.hpp"

#include <optional>

#include "commands/sync_commands/migration.hpp"
#include "commands/sync_commands/sync_run.hpp"
#include "lib/growing_pool.hpp"
#include "sync/network/network.hpp"

namespace kolvex {

namespace {

// Where commands that wait on the network or on the account lock run, so
// that the worker pool stays free for the page's db_get and db_set.
Executor& waiting_executor() {
  static const std::unique_ptr<Executor> pool = make_growing_pool();
  return *pool;
}

// An async command whose handler may wait for a long time: it replies later
// from waiting_executor() instead of holding a worker meanwhile.
Command waiting(Command c) {
  c.deferred = [run = std::move(c.handler)](Invocation call, Responder reply) {
    waiting_executor().post([run, call = std::move(call), reply = std::move(reply)] {
      try {
        reply(run(call));
      } catch (const std::exception& e) {
        reply(fail(std::string("command failed: ") + e.what()));
      } catch (...) {
        reply(fail("command failed"));
      }
    });
  };
  c.handler = nullptr;
  return c;
}

// The status of the signed-in user's changes; without a user, of those made
// while nobody is signed in.
Result<SyncStatus> status_of(Database& db, HttpClient& http, const std::optional<std::string>& user) {
  return get_sync_status(db, http, user.value_or("local-user"));
}

}  // namespace

void register_sync_commands(CommandTable& table) {
  table.add(waiting(async_command("check_online", check_online)));
  table.add(waiting(async_command("get_sync_status", {"userId"}, status_of)));
  table.add(waiting(async_command("sync_now", {"userId", "token"}, sync_now)));
  table.add(waiting(async_command("pull_from_supabase", {"userId", "token"}, pull_from_supabase)));
  table.add(waiting(async_command("migrate_local_user", {"userId"}, migrate_local_user)));
  table.add(waiting(async_command("cleanup_migrated_local_user", cleanup_migrated_local_user)));
  table.add(waiting(
      async_command("migrate_cloud_to_local_user", {"userId", "accessToken"}, migrate_cloud_to_local_user)));
  table.add(waiting(async_command("migrate_auth_to_local_user", {"userId"}, migrate_auth_to_local_user)));
  table.add(async_command("debug_sync_queue", debug_sync_queue));
  table.add(async_command("debug_dump_table", {"table"}, debug_dump_table));
}

}  // namespace kolvex
