#include "lib/command.hpp"

#include "commands/og_metadata/og_metadata.hpp"

namespace kolvex {

// Each module registers its own commands.

CommandTable build_command_table() {
  CommandTable table;
  register_og_metadata_commands(table);
  return table;
}

}  // namespace kolvex
