// The log target of every sync command module.
#pragma once

#include <string_view>

namespace kolvex {

inline constexpr std::string_view kSyncCommandsLogTarget = "kolvex_lib::commands::sync_commands";

}  // namespace kolvex
