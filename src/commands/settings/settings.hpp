// The sync setting and the data reset. Each holds the Database lock for its
// whole run; they are the synchronous commands, run on the thread that
// delivers the call. No network. Log target "kolvex_lib::commands::settings".
#pragma once

#include "db/database.hpp"
#include "lib/command.hpp"
#include "support/result.hpp"

namespace kolvex {

// False until set; true only for the stored text "true". Asking creates nothing.
Result<bool> get_sync_enabled(Database& db);

// Stores "true" or "false" under "sync_enabled", creating `settings` on first use.
Result<void> set_sync_enabled(Database& db, bool enabled);

// Empties every table of every user (the schema stays; queue ids continue).
// A store without a `settings` table counts that table as already empty.
Result<void> clear_all_data(Database& db);

// get_sync_enabled, set_sync_enabled, clear_all_data (all Sync).
void register_settings_commands(CommandTable& table);

}  // namespace kolvex
