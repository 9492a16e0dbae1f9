#include "commands/feeds/feeds.hpp"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <string_view>

#include "commands/feeds/seen_dates.hpp"
#include "parser/fetch.hpp"
#include "parser/grouping.hpp"
#include "support/log.hpp"
#include "support/time.hpp"

namespace kolvex::feeds {
namespace {

using parser::FeedData;
using parser::FeedItem;
using parser::FeedResponse;
using parser::FeedSource;

constexpr std::string_view kTarget = "kolvex_lib::commands::feeds";
constexpr std::chrono::seconds kSourceLimit{5};
constexpr const char* kTimeoutText = "Timeout after 5s";
constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kMaxLimit = 100;

SysTime now_time() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Whether item `a` comes before `b` in a page: the greater pubDate text first.
bool newer(const FeedItem& a, const FeedItem& b) { return a.pubDate > b.pubDate; }

// The first sighting of an item and a reply's fetchedAt read this one clock,
// and fetchedAt is written to the nanosecond: no item of a page 0 is first
// seen after the anchor it fixes.
std::string now_text() { return format_rfc3339(now_time()); }

// One source's items with, item by item, when the core first saw each.
struct Fetched {
  std::vector<FeedItem> items;
  std::vector<SysTime> first_seen;
};

// The result of one source: its items or its error text.
using SourceResult = Result<Fetched>;

// fetch_one_source: one source under its 5 s limit, started now.
// Its items carry the dates they are sorted and paged by (SeenDates).
void fetch_one_source(const std::shared_ptr<HttpClient>& client, FeedSource source, bool log_timeout,
                      std::function<void(SourceResult)> done) {
  const auto deadline = std::chrono::steady_clock::now() + kSourceLimit;
  FeedSource key{source.name, source.url, {}, std::nullopt, std::nullopt};
  parser::fetch_and_parse_feed(
      client, std::move(source),
      [done = std::move(done), key = std::move(key), log_timeout](parser::FeedFetchResult r) {
        if (r.expired) {
          if (log_timeout) log::warn(kTarget, "Timeout fetching {} after 5s", key.name);
          return done(fail(kTimeoutText));
        }
        if (!r.items.ok()) return done(fail(r.items.error()));
        Fetched fetched{std::move(r.items.value()), {}};
        fetched.first_seen = seen_dates().settle(key, fetched.items, now_time());
        done(std::move(fetched));
      },
      deadline);
}

// Collects the sources' results in row order and answers when the last is in.
struct Join {
  std::string category;
  std::uint64_t limit = 0, offset = 0;
  std::optional<std::string> anchor;
  std::vector<FeedSource> rows;
  std::vector<std::optional<SourceResult>> results;
  std::mutex mu;
  std::size_t remaining = 0;
  ResponseCallback done;

  void deliver(std::size_t index, SourceResult result) {
    {
      std::lock_guard lock(mu);
      results[index] = std::move(result);
      if (--remaining != 0) return;
    }
    finish();
  }

  void finish() {
    std::vector<std::string> answered;
    std::vector<FeedItem> merged;
    std::vector<SysTime> first_seen;
    std::size_t count = 0;
    for (const auto& r : results)
      if (r->ok()) count += r->value().items.size();
    merged.reserve(count);
    first_seen.reserve(count);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SourceResult& r = *results[i];
      if (!r.ok()) {
        log::warn(kTarget, "Error fetching {}: {}", rows[i].name, r.error());
        continue;
      }
      answered.push_back(rows[i].name);
      auto& items = r.value().items;
      merged.insert(merged.end(), std::make_move_iterator(items.begin()),
                    std::make_move_iterator(items.end()));
      const auto& seen = r.value().first_seen;
      first_seen.insert(first_seen.end(), seen.begin(), seen.end());
    }
    done(FeedResponse::ok(assemble_page(std::move(category), std::move(answered), std::move(merged),
                                        first_seen, limit, offset, anchor)));
  }
};

std::optional<SysTime> parse_anchor(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = parse_rfc3339(*text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

}  // namespace

FeedData assemble_page(std::string category, std::vector<std::string> sources, std::vector<FeedItem> merged,
                       const std::vector<SysTime>& first_seen, std::uint64_t limit, std::uint64_t offset,
                       const std::optional<std::string>& anchor_time) {
  // Sorting, the anchor and grouping work on positions: only the items of
  // the page move.
  std::vector<std::size_t> order(merged.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return newer(merged[a], merged[b]); });
  FeedData data;
  data.category = std::move(category);
  data.sources = std::move(sources);
  if (auto anchor = parse_anchor(anchor_time)) {
    // Which items a page 0 had is told by when they were first seen, not by
    // their dates: an item can arrive after it with a date of its own from
    // before, and showing it among the pages would shift the offsets.
    std::erase_if(order, [&](std::size_t i) {
      const bool arrived_since = first_seen[i] > *anchor;
      if (arrived_since) ++data.pendingCount;
      return arrived_since;
    });
  }
  std::vector<const FeedItem*> view;
  view.reserve(order.size());
  for (std::size_t i : order) view.push_back(&merged[i]);
  const std::vector<parser::PositionGroup> groups = parser::group_positions(view);
  const std::uint64_t total = groups.size();
  // offset + limit may exceed 2^64: compare without adding.
  const std::uint64_t begin = std::min(offset, total);
  const std::uint64_t end = begin + std::min(limit, total - begin);
  data.items.reserve(end - begin);
  for (std::uint64_t g = begin; g < end; ++g)
    data.items.push_back(parser::take_group(merged, groups[g], [&](std::size_t p) { return order[p]; }));
  for (const auto& g : data.items) data.stats.totalItems += 1 + (g.similarItems ? g.similarItems->size() : 0);
  data.stats.totalGroups = data.items.size();
  data.stats.sources = data.sources.size();
  data.pagination = {offset, limit, limit < total && offset < total - limit, total};
  data.fetchedAt = now_text();
  return data;
}

void fetch_feeds(const std::shared_ptr<HttpClient>& client, FeedsRequest request, const SourceLookup& lookup,
                 ResponseCallback done) {
  log::info(kTarget, "fetch_feeds called with category: {}", request.category);
  const std::uint64_t limit = request.limit ? std::min(*request.limit, kMaxLimit) : kDefaultLimit;
  const std::uint64_t offset = request.offset.value_or(0);
  std::vector<FeedSource> rows = lookup(request.category);
  log::info(kTarget, "Found {} feeds for category {}", rows.size(), request.category);
  if (request.sources) {
    const auto& wanted = *request.sources;
    std::erase_if(rows, [&](const FeedSource& row) {
      return std::find(wanted.begin(), wanted.end(), row.name) == wanted.end();
    });
  }
  if (rows.empty()) {
    FeedData data;
    data.category = std::move(request.category);
    data.fetchedAt = now_text();
    data.pagination = {offset, limit, false, 0};
    return done(FeedResponse::ok(std::move(data)));
  }
  auto join = std::make_shared<Join>();
  join->category = std::move(request.category);
  join->limit = limit;
  join->offset = offset;
  join->anchor = std::move(request.anchorTime);
  join->rows = rows;
  join->results.resize(rows.size());
  join->remaining = rows.size();
  join->done = std::move(done);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    fetch_one_source(client, std::move(rows[i]), true, [join, i](SourceResult r) {
      // Sorting and grouping are CPU work: keep them off the HTTP loop.
      parser::parse_executor().post(
          [join, i, r = std::move(r)]() mutable { join->deliver(i, std::move(r)); });
    });
  }
}

void fetch_custom_feed(const std::shared_ptr<HttpClient>& client, FeedSource feed, ResponseCallback done) {
  std::string category = feed.category;
  std::string name = feed.name;
  fetch_one_source(
      client, std::move(feed), false,
      [done = std::move(done), category = std::move(category), name = std::move(name)](SourceResult r) {
        if (!r.ok()) return done(FeedResponse::failed(r.error()));
        FeedData data;
        data.items = std::move(r.value().items);
        const std::uint64_t n = data.items.size();
        data.category = category;
        data.sources = {name};
        data.fetchedAt = now_text();
        data.stats = {n, n, 1};
        data.pagination = {0, n, false, n};
        done(FeedResponse::ok(std::move(data)));
      });
}

void register_feeds_commands(CommandTable& table, const SourceLookup& lookup) {
  table.add(deferred_command(
      "fetch_feeds", {"category", "limit", "offset", "sources", "anchorTime"},
      [lookup](std::string category, std::optional<std::uint64_t> limit, std::optional<std::uint64_t> offset,
               std::optional<std::vector<std::string>> sources, std::optional<std::string> anchor,
               const std::shared_ptr<HttpClient>& client, const Responder& reply) {
        FeedsRequest request{std::move(category), limit, offset, std::move(sources), std::move(anchor)};
        fetch_feeds(client, std::move(request), lookup,
                    [reply](FeedResponse response) { reply(Reply(parser::to_json(std::move(response)))); });
      }));
  table.add(deferred_command(
      "fetch_custom_feed", {"feed"},
      [](FeedSource feed, const std::shared_ptr<HttpClient>& client, const Responder& reply) {
        fetch_custom_feed(client, std::move(feed), [reply](FeedResponse response) {
          reply(Reply(parser::to_json(std::move(response))));
        });
      }));
}

}  // namespace kolvex::feeds

namespace kolvex {
void register_feeds_commands(CommandTable& table) {
  feeds::register_feeds_commands(table, feeds::get_category_feeds);
}
}  // namespace kolvex
