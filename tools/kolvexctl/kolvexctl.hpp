// kolvexctl: runs the program's commands through the same dispatcher and
// shared state as the desktop program, for tests, benchmarks and page tests.
#pragma once

#include <cstdint>
#include <future>
#include <string>

#include "lib/dispatcher.hpp"

namespace kolvex::ctl {

// Calls one command and waits for its reply. Unknown names fail with
// "command <name> not found", as the shell rejects them.
Result<Reply> call(Dispatcher& dispatcher, const std::string& name, Json args);

// Serves POST /invoke and GET /events on 127.0.0.1 (see docs/bridge.md) until
// the process is stopped. `events` must be the sink the dispatcher emits to.
class EventLog;
int serve(Dispatcher& dispatcher, EventLog& events, std::uint16_t port);

}  // namespace kolvex::ctl
