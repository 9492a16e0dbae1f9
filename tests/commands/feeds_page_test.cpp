/*
 * Checks three things: how a feed page is put together, how an item's date is settled across
 * fetches, and what the built-in source table holds. Page tests pass merged items with a parallel
 * list of first-seen instants to assemble_page, which sorts newest first, holds back items first
 * seen after the anchor, groups similar titles and cuts out the requested slice. The scrolling
 * test runs the whole path: settle rewrites dates in place and returns those instants, and
 * assembly follows. One SeenDates must live across the calls that are meant to remember each
 * other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "commands/feeds/feeds.hpp"
#include "commands/feeds/seen_dates.hpp"
#include "support/time.hpp"

namespace kolvex::feeds {
namespace {

using parser::FeedItem;

// An empty title is replaced by one built from the id. It reads i.id because the parameter has
// already been moved from by then.
FeedItem item(std::string id, std::string pub_date, std::string title = "") {
  FeedItem i;
  i.id = std::move(id);
  i.pubDate = std::move(pub_date);
  i.title = title.empty() ? "title " + i.id : std::move(title);
  return i;
}

// Item i is dated at minute i of one hour, so higher ids are newer and n must not exceed 60. The
// growing run of "y" sets the titles further apart, because similar titles would be grouped and
// upset the item counts.
std::vector<FeedItem> distinct(int n) {
  std::vector<FeedItem> items;
  for (int i = 0; i < n; ++i) {
    char date[40];
    std::snprintf(date, sizeof date, "2024-05-01T10:%02d:00+00:00", i);
    items.push_back(item(std::to_string(i), date,
                         "unique title number " + std::to_string(i) + " x" + std::string(i, 'y')));
  }
  return items;
}

SysTime now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Items each first seen at its own date; one whose date does not parse, at
// the earliest instant.
std::vector<SysTime> seen_at_their_dates(const std::vector<FeedItem>& items) {
  std::vector<SysTime> out;
  for (const auto& i : items) {
    auto t = parse_rfc3339(i.pubDate);
    // No anchor can be earlier than the minimum, so an item with an unreadable date is never held
    // back.
    out.push_back(t.ok() ? *t : SysTime::min());
  }
  return out;
}

// A page of a call that begins now.
parser::FeedData page(std::vector<FeedItem> merged, std::uint64_t limit, std::uint64_t offset,
                      const std::optional<std::string>& anchor = std::nullopt,
                      std::vector<std::string> sources = {"A"}) {
  // Taken before merged is moved into the call. Entry k of seen belongs to item k of merged, so
  // both must keep the same order and length.
  const auto seen = seen_at_their_dates(merged);
  return assemble_page("music", std::move(sources), std::move(merged), seen, limit, offset, anchor);
}

std::string ids(const std::vector<FeedItem>& items) {
  std::string out;
  for (const auto& i : items) out += i.id + " ";
  return out;
}

TEST(FeedPage, Paging) {
  struct Case {
    std::uint64_t limit, offset;
    std::size_t page;
    bool has_more;
  };
  // With 45 items, offset 40 leaves 5 and nothing after them. A limit of 0 at offset 0 gives an
  // empty page that still has more, since all 45 lie ahead. In the last row a wrapped sum of 0
  // would look like an empty page with more to come, instead of the 44 items after the first.
  const Case cases[] = {
      {20, 0, 20, true},          {20, 20, 20, true},   {20, 40, 5, false},
      {20, 45, 0, false},         {20, 1000, 0, false}, {0, 0, 0, true},
      {0, 45, 0, false},          {100, 0, 45, false},  {20, UINT64_MAX, 0, false},
      {UINT64_MAX, 1, 44, false},  // offset + limit would overflow
  };
  for (const auto& c : cases) {
    auto data = page(distinct(45), c.limit, c.offset);
    EXPECT_EQ(data.items.size(), c.page) << c.limit << "/" << c.offset;
    EXPECT_EQ(data.pagination.hasMore, c.has_more) << c.limit << "/" << c.offset;
    EXPECT_EQ(data.pagination.total, 45u);
    EXPECT_EQ(data.pagination.offset, c.offset);
    // The group count describes the page returned, whereas pagination.total above covers all
    // pages.
    EXPECT_EQ(data.stats.totalGroups, c.page);
    EXPECT_EQ(data.stats.sources, 1u);
  }
  auto first = page(distinct(45), 3, 0);
  EXPECT_EQ(ids(first.items), "44 43 42 ");  // newest first
}

TEST(FeedPage, StableSortByTextThenAnchorByInstant) {
  std::vector<FeedItem> merged = {
      item("a1", "2024-05-01T10:00:00+00:00"),
      item("a2", "2024-05-01T12:00:01+00:00"),
      item("b1", "not a date"),
      item("c1", "2024-05-01T10:00:00+00:00"),
      item("c2", "2024-05-01T12:00:00+00:00"),
  };
  // Dates are compared as strings in descending order, so "not a date" leads because "n" sorts
  // above the digit "2". The items a1 and c1 share a date, and a1 comes first because it was
  // merged first.
  auto all = page(merged, 20, 0, std::nullopt);
  EXPECT_EQ(ids(all.items), "b1 a2 c2 a1 c1 ");  // text order; ties keep merged order
  EXPECT_EQ(all.pendingCount, 0u);

  // 14:00+02:00 is 12:00 UTC: the item exactly at the anchor stays.
  auto cut = page(merged, 20, 0, std::string("2024-05-01T14:00:00.000+02:00"));
  // Only a2, one second past 12:00 UTC, is held back. It leaves the total as well, so 5 becomes 4.
  EXPECT_EQ(ids(cut.items), "b1 c2 a1 c1 ");
  EXPECT_EQ(cut.pendingCount, 1u);
  EXPECT_EQ(cut.pagination.total, 4u);

  auto zulu = page(merged, 20, 0, std::string("2024-05-01T10:00:00.000Z"));
  EXPECT_EQ(ids(zulu.items), "b1 a1 c1 ");
  EXPECT_EQ(zulu.pendingCount, 2u);

  // An anchor that does not parse counts as no anchor, so nothing is held back.
  auto ignored = page(merged, 20, 0, std::string("yesterday"));
  EXPECT_EQ(ignored.items.size(), 5u);
  EXPECT_EQ(ignored.pendingCount, 0u);

  // Anchors past the span of an instant act as its ends.
  auto far_future = page(merged, 20, 0, std::string("2300-01-01T00:00:00Z"));
  // Signed 64-bit nanoseconds since 1970 run from about 1677 to 2262, so 2300 has to be clamped to
  // the upper end rather than wrap into the past.
  EXPECT_EQ(far_future.items.size(), 5u);
  EXPECT_EQ(far_future.pendingCount, 0u);
  auto far_past = page(merged, 20, 0, std::string("1600-01-01T00:00:00Z"));
  // The clamped anchor equals the minimum instant that b1 was given, and an item at the anchor
  // stays. The four dated items are all later.
  EXPECT_EQ(ids(far_past.items), "b1 ");
  EXPECT_EQ(far_past.pendingCount, 4u);
}

TEST(FeedPage, PendingCountsDuplicatesAndStatsCountMembers) {
  std::vector<FeedItem> merged = {
      item("n1", "2024-06-01T00:00:00+00:00", "Same"),
      item("n1", "2024-06-01T00:00:00+00:00", "Same"),
      item("g1", "2024-05-03T00:00:00+00:00", "Group one"),
      item("g2", "2024-05-02T00:00:00+00:00", "group ONE!"),
      item("g3", "2024-05-01T00:00:00+00:00", "Group-one"),
      item("s1", "2024-04-01T00:00:00+00:00", "Solo"),
      item("h1", "2024-03-01T00:00:00+00:00", "Pair"),
      item("h2", "2024-02-01T00:00:00+00:00", "pair"),
  };
  auto data = page(merged, 20, 0, std::string("2024-05-31T00:00:00Z"), {"A", "B"});
  // Both copies of n1 count, so held-back items are counted before duplicates or groups are folded
  // together.
  EXPECT_EQ(data.pendingCount, 2u);
  // Case and punctuation do not keep titles apart: g1, g2 and g3 form one group, h1 and h2
  // another, each led by its newest member.
  EXPECT_EQ(ids(data.items), "g1 s1 h1 ");
  // Members are counted, not just leaders: 3 + 1 + 2 = 6. The two held-back items are left out.
  EXPECT_EQ(data.stats.totalItems, 6u);
  EXPECT_EQ(data.stats.totalGroups, 3u);
  EXPECT_EQ(data.stats.sources, 2u);
  // Item 1 is s1, which stands alone, so the field is absent from its JSON rather than present and
  // empty.
  EXPECT_EQ(parser::to_json_text(data.items[1]).find("similarItems"), std::string::npos);
}

// Pages 0, 1, 2... as the page asks for them: page 0 without an anchor, the
// later ones under page 0's fetchedAt. Each call reads the feed anew: its
// undated entries are dated by each read, its dated-ahead ones lie ahead.
TEST(FeedPage, ScrollingShowsEveryItemOnceWhateverItsDate) {
  struct Case {
    const char* name;
    int ahead;    // items dated hours ahead of the clock
    int undated;  // items dated by each read
  };
  for (const Case c : {Case{"dated ahead", 3, 0}, Case{"undated", 0, 3}, Case{"both", 2, 2}}) {
    // Shared by every call of one case. A fresh memory per call would date the undated items anew
    // each time, putting them after the anchor and out of the later pages.
    SeenDates seen_dates;
    const parser::FeedSource source{"A", "https://example.com/a", "music", std::nullopt, std::nullopt};
    // Fixed once per case so that the ahead items carry the same date on each read, unlike the
    // undated ones, which take the time of the read.
    const SysTime clock = now();
    auto call = [&](std::uint64_t offset, const std::optional<std::string>& anchor) {
      std::vector<FeedItem> merged = distinct(9);
      for (int i = 0; i < c.ahead; ++i)
        merged.push_back(
            item("ahead" + std::to_string(i), format_rfc3339(clock + std::chrono::hours(3 + i))));
      for (int i = 0; i < c.undated; ++i)
        merged.push_back(item("undated" + std::to_string(i), format_rfc3339(now())));
      // Must run before merged is moved, since it also rewrites the dates that the sort will use.
      const auto first_seen = seen_dates.settle(source, merged, now());
      return assemble_page("music", {"A"}, std::move(merged), first_seen, 4, offset, anchor);
    };
    auto first = call(0, std::nullopt);
    // A multiset keeps repeats, so an item shown on two pages is not hidden.
    std::multiset<std::string> seen;
    for (const auto& i : first.items) seen.insert(i.id);
    // With "both" there are 9 + 2 + 2 = 13 items, so the offsets are 0, 4, 8 and 12, and the last
    // page holds one item.
    for (std::uint64_t offset = 4; offset < first.pagination.total; offset += 4) {
      auto later = call(offset, first.fetchedAt);
      EXPECT_EQ(later.pendingCount, 0u) << c.name;
      EXPECT_EQ(later.pagination.total, first.pagination.total) << c.name;
      for (const auto& i : later.items) seen.insert(i.id);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(9 + c.ahead + c.undated)) << c.name;
    // The size check alone would pass if one item appeared twice and another not at all. Comparing
    // with the set of distinct ids rules that out.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << c.name;
  }
}

TEST(FeedPage, ItemsFirstSeenSinceTheAnchorAreHeldBackWhateverTheirDate) {
  const SysTime anchor = now() - std::chrono::minutes(10);
  std::vector<FeedItem> merged = distinct(5);
  std::vector<SysTime> seen = seen_at_their_dates(merged);
  // Appends to both lists together, which keeps each first-seen instant at its item's index.
  const auto add = [&](const char* id, SysTime date, SysTime first_seen) {
    merged.push_back(item(id, format_rfc3339(date)));
    seen.push_back(first_seen);
  };
  add("since", anchor + std::chrono::minutes(5), anchor + std::chrono::minutes(5));
  add("ahead", anchor + std::chrono::hours(2), anchor + std::chrono::minutes(1));
  // Dated a day before the anchor, among the five, but first seen after it.
  add("backdated", *parse_rfc3339("2024-05-01T10:02:30+00:00"), anchor + std::chrono::nanoseconds(1));
  // Dated after the anchor but seen at it: a page 0 at the anchor had it.
  add("at", anchor + std::chrono::hours(1), anchor);
  // The anchor makes a round trip through text, so its fraction of a second must survive: if it
  // were dropped, "at" would count as seen after the anchor and be held back.
  auto data = assemble_page("music", {"A"}, merged, seen, 20, 0, format_rfc3339(anchor));
  EXPECT_EQ(data.pendingCount, 3u);
  EXPECT_EQ(ids(data.items), "at 4 3 2 1 0 ");
  // Without an anchor all nine show, ordered by date alone: "backdated" at 10:02:30 falls between
  // item 3 at 10:03 and item 2 at 10:02.
  EXPECT_EQ(ids(page(merged, 20, 0).items), "ahead at since 4 3 backdated 2 1 0 ");
}

TEST(FeedPage, ALargeSourcePagesToItsOldestItem) {
  // 600 items of one source in a feed that lists them oldest first, and two
  // older ones of another; the anchor holds back the ten newest of the large
  // source.
  std::vector<FeedItem> merged;
  // Item i is dated i minutes after midnight, so 599 is 09:59 on the same day and the newest item
  // comes last in the input.
  for (int i = 0; i < 600; ++i) {
    char date[40];
    std::snprintf(date, sizeof date, "2024-05-%02dT%02d:%02d:00+00:00", 1 + i / 60 / 24, i / 60 % 24, i % 60);
    merged.push_back(item("big" + std::to_string(i), date, "large source story " + std::to_string(i)));
    merged.back().source = "Large";
  }
  for (int i = 0; i < 2; ++i) {
    merged.push_back(item("small" + std::to_string(i), "2024-04-01T00:00:0" + std::to_string(i) + "+00:00"));
    merged.back().source = "Small";
  }
  const std::string anchor = merged[589].pubDate;
  // Items 590 to 599 are later than the anchor, which leaves 602 - 10 = 592. Position 0 is big589,
  // so position 588 is big1 and four items remain.
  auto last = page(merged, 100, 588, anchor, {"Large", "Small"});
  EXPECT_EQ(last.pendingCount, 10u);
  EXPECT_EQ(last.pagination.total, 592u);
  EXPECT_FALSE(last.pagination.hasMore);
  EXPECT_EQ(ids(last.items), "big1 big0 small1 small0 ");
}

// An item's date: its own when that is not later than when it was first
// seen, else that moment; kept from one fetch to the next.
TEST(SeenDates, DateOfAnItem) {
  const SysTime t0 = *parse_rfc3339("2026-03-01T12:00:00+00:00");
  const auto at = [&](int minutes) { return format_rfc3339(t0 + std::chrono::minutes(minutes)); };
  struct Case {
    const char* name;
    std::vector<std::string> own;  // its own date at each fetch
    std::vector<std::string> given;
  };
  // Fetches are ten minutes apart, starting at t0. The date given is the earliest of the item's
  // own date, the date given before and the first-seen moment: in the fifth case 180 is capped to
  // 0, then -30 replaces it and outlasts the return to 180. Text that is not a date passes through
  // unchanged.
  const Case cases[] = {
      {"dated in the past", {at(-60), at(-60)}, {at(-60), at(-60)}},
      {"dated ahead", {at(180), at(180), at(180)}, {at(0), at(0), at(0)}},
      {"dated by each read", {at(-1), at(9), at(19)}, {at(-1), at(-1), at(-1)}},
      {"dated by each read, first at the read", {at(0), at(10)}, {at(0), at(0)}},
      {"a date that moves earlier", {at(180), at(-30), at(180)}, {at(0), at(-30), at(-30)}},
      {"not a date", {"soon", "soon"}, {"soon", "soon"}},
  };
  const parser::FeedSource source{"A", "https://example.com/a", "music", std::nullopt, std::nullopt};
  for (const Case& c : cases) {
    SeenDates memory;
    for (std::size_t fetch = 0; fetch < c.own.size(); ++fetch) {
      std::vector<FeedItem> items = {item("x", c.own[fetch])};
      auto first = memory.settle(source, items, t0 + std::chrono::minutes(10 * static_cast<int>(fetch)));
      EXPECT_EQ(items[0].pubDate, c.given[fetch]) << c.name << ", fetch " << fetch;
      // The instant returned is when the item was first fetched, not its date, so it stays t0 even
      // for an item dated an hour earlier.
      EXPECT_EQ(first, std::vector<SysTime>{t0}) << c.name << ", fetch " << fetch;
    }
  }
}

TEST(SeenDates, MemoryIsPerSourceAndBounded) {
  const SysTime t0 = *parse_rfc3339("2026-03-01T12:00:00+00:00");
  // So far ahead that the date given back is always the first-seen moment, which shows whether the
  // memory still knew the item.
  const std::string ahead = "2099-01-01T00:00:00+00:00";
  const auto source = [](const std::string& name, const std::string& url) {
    return parser::FeedSource{name, url, "music", std::nullopt, std::nullopt};
  };
  const auto settle = [&](SeenDates& memory, const parser::FeedSource& s, int minutes) {
    std::vector<FeedItem> items = {item("x", ahead)};
    (void)memory.settle(s, items, t0 + std::chrono::minutes(minutes));
    return items[0].pubDate;
  };
  const std::string first = format_rfc3339(t0);
  const std::string later = format_rfc3339(t0 + std::chrono::minutes(5));

  // Room for two sources. Each fetch also renews its source's place in the order of use, so the
  // sequence of the calls below matters.
  SeenDates memory(2);
  EXPECT_EQ(settle(memory, source("A", "u1"), 0), first);
  // The same id from another address is another item.
  EXPECT_EQ(settle(memory, source("A", "u2"), 5), later);
  // Still remembered from minute 0, and now more recently used than A at u2.
  EXPECT_EQ(settle(memory, source("A", "u1"), 5), first);
  // A third source, of another name, pushes out the least recently fetched
  // (A at u2) only.
  EXPECT_EQ(settle(memory, source("B", "u1"), 5), later);
  EXPECT_EQ(settle(memory, source("A", "u1"), 9), first);
  // Dated at minute 9 rather than 5, which shows that this source had been forgotten.
  EXPECT_EQ(settle(memory, source("A", "u2"), 9), format_rfc3339(t0 + std::chrono::minutes(9)));

  // An item that left the feed is new when it comes back.
  SeenDates one;
  const auto a = source("A", "u1");
  EXPECT_EQ(settle(one, a, 0), first);
  // A successful fetch that lacks x drops it from the memory, even though the source itself is
  // kept.
  std::vector<FeedItem> without = {item("y", first)};
  (void)one.settle(a, without, t0 + std::chrono::minutes(1));
  std::vector<FeedItem> back = {item("x", ahead)};
  EXPECT_EQ(one.settle(a, back, t0 + std::chrono::minutes(5)),
            std::vector<SysTime>{t0 + std::chrono::minutes(5)});
  EXPECT_EQ(back[0].pubDate, later);
}

TEST(BuiltInSources, Table) {
  auto music = get_category_feeds("music");
  // Fatal on a mismatch, because the lines below index up to row 13.
  ASSERT_EQ(music.size(), 14u);
  EXPECT_EQ(music[3].name, "Billboard");
  EXPECT_EQ(music[3].imageExtraction, parser::ImageExtraction::OgOnly);
  EXPECT_EQ(music[12].name, "It's All Indie");
  EXPECT_EQ(music[13].name, "Far Out Magazine");
  EXPECT_EQ(music[13].categoryFilter, (std::vector<std::string>{"Music", "Music News"}));
  EXPECT_EQ(get_category_feeds("books").size(), 6u);
  EXPECT_EQ(get_category_feeds("tv").size(), 5u);
  EXPECT_EQ(get_category_feeds("games").size(), 5u);
  // Category names match exactly, with no case folding or trimming. An unknown one gives an empty
  // list.
  for (const char* other : {"Music", "music ", "", "film"})
    EXPECT_TRUE(get_category_feeds(other).empty()) << other;

  // Collected across all categories, so a name may not be reused even in another category. The
  // total is 14 + 6 + 5 + 5 = 30.
  std::set<std::string> names;
  for (const char* category : {"tv", "games", "books", "music"}) {
    for (const auto& row : get_category_feeds(category)) {
      EXPECT_EQ(row.category, category);
      EXPECT_TRUE(row.url.starts_with("https://")) << row.name;
      EXPECT_TRUE(names.insert(row.name).second) << row.name;
      if (row.name != "Billboard") EXPECT_FALSE(row.imageExtraction) << row.name;
      if (row.name != "Far Out Magazine") EXPECT_FALSE(row.categoryFilter) << row.name;
    }
  }
  EXPECT_EQ(names.size(), 30u);
  // The caller gets its own copy, so changing a row does not reach later lookups.
  music[0].name = "changed";
  EXPECT_EQ(get_category_feeds("music")[0].name, "Pitchfork");
}

TEST(BuiltInSources, AtALocalOriginKeepEverythingButTheAddress) {
  auto lookup = sources_at_origin("http://127.0.0.1:8080");
  auto music = lookup("music");
  auto table = get_category_feeds("music");
  ASSERT_EQ(music.size(), table.size());
  // The address is the origin, the category and the source name, percent-encoded so that the
  // apostrophe becomes %27 and each space %20.
  EXPECT_EQ(music[12].url, "http://127.0.0.1:8080/music/It%27s%20All%20Indie");
  EXPECT_EQ(music[13].categoryFilter, table[13].categoryFilter);
  EXPECT_EQ(music[3].imageExtraction, table[3].imageExtraction);
  EXPECT_EQ(lookup("games")[4].url, "http://127.0.0.1:8080/games/Rock%20Paper%20Shotgun");
  EXPECT_TRUE(lookup("film").empty());
}

}  // namespace
}  // namespace kolvex::feeds
