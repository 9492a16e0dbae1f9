// The reply and event value type, and the sink that delivers events to the
// page's listeners.
#pragma once

#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

// Replies and event payloads keep the key order in which they were built:
// records of a fixed type (OrderedJson) reach the page in their own order, and
// a generic Json converts implicitly (its keys stay byte-ordered).
using Reply = OrderedJson;

// Delivers events to every listener of the page. Implementations are
// thread-safe; emit() may be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual Result<void> emit(std::string_view event, const Reply& payload) = 0;
};

}  // namespace kolvex
