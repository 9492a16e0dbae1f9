// The records the sync commands answer: SyncStatus (tagged by "state") and
// SyncReport, each written with its keys in declared order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace kolvex {

// Turns sync results into JSON objects whose keys come out in the order they are assigned. In
// SyncStatus the state picks which of the other fields are written; the rest are ignored even if
// set, so whoever fills the struct sets the state and its matching fields together. SyncReport has
// no such cases and writes its fields unconditionally.
struct SyncStatus {
  enum class State { Idle, Syncing, Synced, Pending, Offline, Error };
  State state = State::Idle;
  std::optional<std::uint8_t> progress;  // syncing
  std::string last_sync_at;              // synced
  std::uint32_t pending_count = 0;       // pending, offline
  std::string message;                   // error
  std::optional<std::string> retry_at;   // error

  OrderedJson to_json() const {
    OrderedJson j;
    switch (state) {
      case State::Idle:
        j["state"] = "idle";
        break;
      case State::Syncing:
        j["state"] = "syncing";
        // An absent progress is written as null, so the key is present whenever the state is
        // syncing.
        j["progress"] = progress ? OrderedJson(*progress) : OrderedJson(nullptr);
        break;
      case State::Synced:
        j["state"] = "synced";
        j["last_sync_at"] = last_sync_at;
        break;
      case State::Pending:
      case State::Offline:
        j["state"] = state == State::Pending ? "pending" : "offline";
        j["pending_count"] = pending_count;
        break;
      case State::Error:
        j["state"] = "error";
        j["message"] = message;
        j["retry_at"] = retry_at ? OrderedJson(*retry_at) : OrderedJson(nullptr);
        break;
    }
    return j;
  }
};

struct SyncReport {
  std::uint32_t pushed = 0;
  std::uint32_t pulled = 0;
  std::uint32_t conflicts = 0;
  std::vector<std::string> errors;
  std::string synced_at;

  OrderedJson to_json() const {
    OrderedJson j;
    j["pushed"] = pushed;
    j["pulled"] = pulled;
    j["conflicts"] = conflicts;
    // With nothing to report this is an empty array, not null.
    j["errors"] = errors;
    j["synced_at"] = synced_at;
    return j;
  }
};

}  // namespace kolvex
