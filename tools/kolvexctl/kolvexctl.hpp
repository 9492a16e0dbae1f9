// kolvexctl: runs the program's commands through the same dispatcher and
// shared state as the desktop program, for tests, benchmarks and page tests.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "lib/bridge.hpp"

namespace kolvex::ctl {

// Starts one call through the bridge and waits for its envelope.
Envelope wait_for(const std::function<void(Bridge::Send)>& start);

// Serves POST /invoke and GET /events on 127.0.0.1 (see docs/bridge.md) until
// the process is stopped. `events` must be the sink the commands emit to.
class EventLog;
int serve(Bridge& bridge, EventLog& events, std::uint16_t port);

}  // namespace kolvex::ctl
