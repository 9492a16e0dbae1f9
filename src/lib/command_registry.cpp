#include "lib/command.hpp"

namespace kolvex {

// Each module registers its own commands.

CommandTable build_command_table() {
  CommandTable table;
  return table;
}

}  // namespace kolvex
