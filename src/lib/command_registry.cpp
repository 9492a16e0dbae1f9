/*
 * Builds the full command table by passing one table through every module's register function.
 */
#include "commands/audio/audio_commands.hpp"
#include "commands/feeds/feeds.hpp"
#include "commands/og_metadata/og_metadata.hpp"
#include "commands/settings/settings.hpp"
#include "commands/sync_commands/record_commands.hpp"
#include "commands/sync_commands/sync_commands.hpp"
#include "lib/command.hpp"

namespace kolvex {

// Each module registers its own commands.

CommandTable build_command_table() {
  CommandTable table;
  // CommandTable::add replaces an entry of the same name, so if two modules add one name, the
  // later call wins.
  register_feeds_commands(table);
  register_record_commands(table);
  register_settings_commands(table);
  register_sync_commands(table);
  register_og_metadata_commands(table);
  register_audio_commands(table);
  return table;
}

}  // namespace kolvex
