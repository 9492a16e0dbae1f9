#include "commands/sync_commands/sync_commands.hpp"

#include "commands/sync_commands/migration.hpp"
#include "commands/sync_commands/sync_run.hpp"
#include "sync/network/network.hpp"

namespace kolvex {

void register_sync_commands(CommandTable& table) {
  table.add(async_command("check_online", check_online));
  table.add(async_command("get_sync_status", get_sync_status));
  table.add(async_command("sync_now", {"userId", "token"}, sync_now));
  table.add(async_command("pull_from_supabase", {"userId", "token"}, pull_from_supabase));
  table.add(async_command("migrate_local_user", {"userId"}, migrate_local_user));
  table.add(async_command("cleanup_migrated_local_user", cleanup_migrated_local_user));
  table.add(async_command("migrate_cloud_to_local_user", {"userId", "accessToken"}, migrate_cloud_to_local_user));
  table.add(async_command("migrate_auth_to_local_user", {"userId"}, migrate_auth_to_local_user));
  table.add(async_command("debug_sync_queue", debug_sync_queue));
  table.add(async_command("debug_dump_table", {"table"}, debug_dump_table));
}

}  // namespace kolvex
