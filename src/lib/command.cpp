/*
 * Keeps the commands by name and hands out a call's shared objects. A null shared pointer becomes
 * an error naming the field and the command, so a bound handler never runs without an object it
 * asks for.
 */
#include "lib/command.hpp"

#include <algorithm>

namespace kolvex {
namespace {

template <class T>
Result<std::shared_ptr<T>> injected(const std::shared_ptr<T>& value, const char* field, const std::string& command) {
  if (!value) return fail(std::string("state not managed for field `") + field + "` on command `" + command + "`");
  return value;
}

}  // namespace

Result<std::shared_ptr<Database>> Invocation::db() const { return injected(state->db, "db", command()); }
Result<std::shared_ptr<HttpClient>> Invocation::http() const { return injected(state->http, "http", command()); }
Result<std::shared_ptr<AudioPlayer>> Invocation::player() const {
  return injected(state->player, "player", command());
}

void CommandTable::add(Command command) {
  // A command under a name already present is replaced in place, which keeps names unique.
  auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == command.name; });
  if (it != commands_.end()) {
    *it = std::move(command);
  } else {
    commands_.push_back(std::move(command));
  }
}

const Command* CommandTable::find(std::string_view name) const {
  for (const auto& c : commands_) {
    // The pointer leads into the vector, so a later add can invalidate it.
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& c : commands_) out.push_back(c.name);
  return out;
}

}  // namespace kolvex
