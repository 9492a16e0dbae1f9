// The feed commands: fetch_feeds (one page of a category's merged, grouped
// items, every source fetched anew) and fetch_custom_feed (all items of one
// caller-given source). Log target "kolvex_lib::commands::feeds".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/feeds/sources.hpp"
#include "lib/command.hpp"
#include "parser/types.hpp"
#include "support/http_client.hpp"
#include "support/time.hpp"

namespace kolvex::feeds {

struct FeedsRequest {
  std::string category;
  std::optional<std::uint64_t> limit;   // default 20, at most 100
  std::optional<std::uint64_t> offset;  // default 0
  std::optional<std::vector<std::string>> sources;
  std::optional<std::string> anchorTime;
};

using ResponseCallback = std::function<void(parser::FeedResponse)>;

// Fetches the selected rows concurrently, each within 5 s, dates their items
// (SeenDates) and answers one page. Always a success; failed sources are only logged. `done` runs once,
// on the parse pool (or before returning when no row is selected).
void fetch_feeds(const std::shared_ptr<HttpClient>& client, FeedsRequest request, const SourceLookup& lookup,
                 ResponseCallback done);

// Every item of `feed` in feed order (the parser keeps at most 2,000), dated
// as fetch_feeds dates them, or its failure text in the envelope.
void fetch_custom_feed(const std::shared_ptr<HttpClient>& client, parser::FeedSource feed,
                       ResponseCallback done);

// One page of the merged items: sort newest first by pubDate text, hold back
// (and count) the items first seen after the anchor, whatever their dates,
// group, cut [offset, offset + limit). `first_seen[i]` is when the core first
// saw `merged[i]` (SeenDates); `limit` is the limit in effect. No item of a
// call is first seen after its fetchedAt, so a page 0's fetchedAt is the
// anchor of the pages after it: they page exactly page 0's items.
parser::FeedData assemble_page(std::string category, std::vector<std::string> sources,
                               std::vector<parser::FeedItem> merged, const std::vector<SysTime>& first_seen,
                               std::uint64_t limit, std::uint64_t offset,
                               const std::optional<std::string>& anchor_time);

void register_feeds_commands(CommandTable& table, const SourceLookup& lookup);

}  // namespace kolvex::feeds

namespace kolvex {
// The feed commands over the built-in table.
void register_feeds_commands(CommandTable& table);
}  // namespace kolvex
