// The cloud sync commands: check_online, get_sync_status, sync_now,
// pull_from_supabase, the account migrations and the diagnostics. All run on
// the worker pool.
#pragma once

#include "lib/command.hpp"

namespace kolvex {

void register_sync_commands(CommandTable& table);

}  // namespace kolvex
