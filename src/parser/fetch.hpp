// Fetching one feed: download with the shared HTTP client, parse, map every
// entry to a FeedItem and apply the source's category filter. Log target
// "kolvex_lib::parser".
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "parser/dates.hpp"
#include "parser/types.hpp"
#include "support/executor.hpp"
#include "support/http_client.hpp"
#include "support/result.hpp"

namespace kolvex::parser {

inline constexpr const char* kFeedUserAgent = "kolvex/1.0 (RSS Reader)";

struct FeedFetchResult {
  // The items in feed order, or the failure text ("Failed to fetch ...",
  // "Failed to read response from ...", "Failed to parse feed from ...").
  Result<std::vector<FeedItem>> items = std::vector<FeedItem>{};
  // The caller's deadline passed first: the fetch was abandoned and nothing
  // about it was logged; `items` then holds no meaningful value.
  bool expired = false;
};

using FeedFetchCallback = std::function<void(FeedFetchResult)>;
using Deadline = std::chrono::steady_clock::time_point;

// Starts the fetch of `source` and returns at once; `done` runs exactly once,
// on the HTTP loop, the parse pool or the timer thread, and must not block.
// Without a deadline the request may take 15 s; with one the fetch answers
// `expired` at the deadline and whatever work is in progress stops there,
// parsing included. Waiting never occupies a worker: parsing runs on
// parse_executor().
void fetch_and_parse_feed(const std::shared_ptr<HttpClient>& client, FeedSource source,
                          FeedFetchCallback done, std::optional<Deadline> deadline = std::nullopt);

// The parse pool's work on a fetched body: parse it (`address` is where it
// was found), map every entry and apply the source's category filter. A body
// the parser rejects fails with "Failed to parse feed from {name}: {error}",
// logged; so does one whose work throws (memory running out): the source
// fails, the process lives on. Once `stop` is requested it ends early, logs
// nothing more and its result means nothing.
Result<std::vector<FeedItem>> parse_feed_body(const FeedSource& source, std::string body,
                                              std::string_view address, Instant fetched_at,
                                              const std::stop_token& stop);

// The small pool that parses bodies and assembles replies, off the HTTP loop.
Executor& parse_executor();

}  // namespace kolvex::parser
