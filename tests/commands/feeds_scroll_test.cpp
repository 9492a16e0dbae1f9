// Scrolling a category page by page under page 0's anchor, as the interface
// does, against loopback feeds whose content changes between the pages: every
// item is shown exactly once, whatever its date, and the pages count exactly
// the items published since page 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "commands/feeds/feeds.hpp"
#include "support/test_http_server.hpp"
#include "support/time.hpp"

namespace kolvex::feeds {
namespace {

using testing::TestHttpServer;
using Clock = std::chrono::system_clock;

// RFC 2822 in whole seconds, as feeds write it.
std::string rfc2822(Clock::time_point t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

struct Story {
  std::string title;
  std::optional<std::string> date;  // RFC 2822; absent for an undated entry
};

// Titles of one length whose numbers differ, so no two are grouped.
Story story(const std::string& word, int n, std::optional<std::string> date) {
  char title[64];
  std::snprintf(title, sizeof title, "%s story %05d edition", word.c_str(), n);
  return {title, std::move(date)};
}

std::string rss(const std::vector<Story>& stories, const std::optional<std::string>& build_date) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>t</title>)";
  if (build_date) out += "<lastBuildDate>" + *build_date + "</lastBuildDate>";
  for (const auto& s : stories) {
    out += "<item><title>" + s.title + "</title><link>https://example.com/" + s.title + "</link>";
    if (s.date) out += "<pubDate>" + *s.date + "</pubDate>";
    out += "</item>";
  }
  return out + "</channel></rss>";
}

// Sources that each make one of the dating faults.
enum Kind { kDated, kAhead, kServingTime, kLarge };

// One category of loopback sources, paged as the interface pages it.
class Category {
 public:
  // Starts serving the source of `kind`; `Dated` also takes the publications.
  void add_source(Kind kind) {
    const auto now = Clock::now();
    const std::string path = "/feed/" + std::to_string(kind);
    switch (kind) {
      case kDated:
        for (int i = 0; i < 40; ++i)
          dated_.push_back(story("Dated", i, rfc2822(now - std::chrono::hours(1 + i))));
        server_.route(path, [this](const httplib::Request&, httplib::Response& res) {
          std::lock_guard lock(mu_);
          res.set_content(rss(dated_, std::nullopt), "application/rss+xml");
        });
        rows_.push_back({"Dated", server_.url(path), "music", std::nullopt, std::nullopt});
        break;
      case kAhead: {
        // A wrong time zone three hours ahead, and a date far in the future.
        std::vector<Story> stories = {story("Ahead", 0, rfc2822(now + std::chrono::hours(3))),
                                      story("Ahead", 1, "Thu, 01 Jan 2099 00:00:00 GMT")};
        for (int i = 2; i < 10; ++i)
          stories.push_back(story("Ahead", i, rfc2822(now - std::chrono::hours(i))));
        server_.serve(path, 200, rss(stories, std::nullopt), "application/rss+xml");
        rows_.push_back({"Ahead", server_.url(path), "music", std::nullopt, std::nullopt});
        break;
      }
      case kServingTime:
        // Undated entries under a build date that is the time of serving.
        server_.route(path, [](const httplib::Request&, httplib::Response& res) {
          std::vector<Story> stories;
          for (int i = 0; i < 30; ++i) stories.push_back(story("Built", i, std::nullopt));
          res.set_content(rss(stories, rfc2822(Clock::now())), "application/rss+xml");
        });
        rows_.push_back({"Built", server_.url(path), "music", std::nullopt, std::nullopt});
        break;
      case kLarge: {
        std::vector<Story> stories;
        for (int i = 0; i < 1200; ++i)
          stories.push_back(story("Large", i, rfc2822(now - std::chrono::minutes(7 * i + 3))));
        server_.serve(path, 200, rss(stories, std::nullopt), "application/rss+xml");
        rows_.push_back({"Large", server_.url(path), "music", std::nullopt, std::nullopt});
        break;
      }
    }
    expected += kind == kDated ? 40 : kind == kAhead ? 10 : kind == kServingTime ? 30 : 1200;
  }

  // `count` items dated now, and one more for each of `backdated`, dated
  // that many minutes ago: a feed that lists a post some time after dating it.
  void publish(int count, const std::vector<int>& backdated) {
    std::lock_guard lock(mu_);
    const int n = static_cast<int>(dated_.size());
    for (std::size_t i = 0; i < backdated.size(); ++i)
      dated_.insert(dated_.begin(), story("Late", n + static_cast<int>(i),
                                          rfc2822(Clock::now() - std::chrono::minutes(backdated[i]))));
    for (int i = 0; i < count; ++i)
      dated_.insert(dated_.begin(), story("Fresh", n + i, rfc2822(Clock::now())));
  }

  parser::FeedData page(std::uint64_t offset, const std::optional<std::string>& anchor) {
    std::promise<parser::FeedResponse> done;
    auto reply = done.get_future();
    const SourceLookup lookup = [this](std::string_view) { return rows_; };
    fetch_feeds(client_, {"music", kLimit, offset, std::nullopt, anchor}, lookup,
                [&done](parser::FeedResponse r) { done.set_value(std::move(r)); });
    auto response = reply.get();
    EXPECT_TRUE(response.success);
    return response.data ? std::move(*response.data) : parser::FeedData{};
  }

  static constexpr std::uint64_t kLimit = 50;  // as the title-only view asks
  std::size_t expected = 0;                    // items the sources hold before any publication

 private:
  std::shared_ptr<HttpClient> client_ = HttpClient::create();
  std::mutex mu_;
  std::vector<Story> dated_;  // guarded by mu_: the server's threads read it
  TestHttpServer server_;
  std::vector<parser::FeedSource> rows_;
};

// Every item of a page, group members included, with its date.
std::vector<std::pair<std::string, std::string>> shown(const parser::FeedData& data) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& item : data.items) {
    out.emplace_back(item.title, item.pubDate);
    if (item.similarItems)
      for (const auto& member : *item.similarItems) out.emplace_back(member.title, member.pubDate);
  }
  return out;
}

TEST(FeedsScroll, EveryItemOnceAndExactlyTheNewOnesCounted) {
  struct Case {
    const char* name;
    std::vector<Kind> kinds;
    std::vector<int> backdated;  // minutes before page 0 of items published beside the three
  };
  const Case cases[] = {
      {"dated ahead", {kDated, kAhead}, {}},
      {"undated under a serving-time build date", {kDated, kServingTime}, {}},
      {"a source of 1,200 items", {kDated, kLarge}, {}},
      {"all of them", {kDated, kAhead, kServingTime, kLarge}, {}},
      // Dated among page 0's items and among a later page's.
      {"published with dates among the pages", {kDated, kLarge}, {170, 1230}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Category fresh;
    for (Kind k : c.kinds) fresh.add_source(k);

    std::map<std::string, std::string> dates;
    // Pages from `first` on under its fetchedAt, each counting `pending`;
    // how often each item was shown.
    auto scroll = [&](const parser::FeedData& first, std::uint64_t pending) {
      std::map<std::string, int> seen;
      auto take = [&](const parser::FeedData& data) {
        for (const auto& [title, date] : shown(data)) {
          ++seen[title];
          EXPECT_LE(*parse_rfc3339(date), *parse_rfc3339(data.fetchedAt))
              << title << " is dated after the call";
          auto [it, added] = dates.emplace(title, date);
          EXPECT_EQ(it->second, date) << title << " moved";
        }
      };
      take(first);
      // A second on, items appear at a source, and the serving-time build
      // date has moved past the anchor; the pages after page 0 count
      // exactly the new ones and keep them out.
      if (pending > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        fresh.publish(3, c.backdated);
      }
      std::uint64_t offset = Category::kLimit;
      bool more = first.pagination.hasMore;
      while (more) {
        auto later = fresh.page(offset, first.fetchedAt);
        EXPECT_EQ(later.pendingCount, pending) << "at " << offset;
        EXPECT_EQ(later.pagination.total, first.pagination.total) << "at " << offset;
        take(later);
        more = later.pagination.hasMore;
        offset += Category::kLimit;
        EXPECT_LT(offset, 100000u);
        if (offset >= 100000u) break;
      }
      return seen;
    };

    const auto published = 3 + c.backdated.size();
    auto seen = scroll(fresh.page(0, std::nullopt), published);
    EXPECT_EQ(seen.size(), fresh.expected);
    for (const auto& [title, times] : seen) {
      EXPECT_EQ(times, 1) << title;
      EXPECT_FALSE(title.starts_with("Fresh") || title.starts_with("Late")) << title;
    }

    // Taking the notice: a new page 0 leads with the three, shows what was
    // published with a date among its own, keeps every item's date, and
    // scrolling it shows everything once and counts nothing.
    auto renewed = fresh.page(0, std::nullopt);
    auto top = shown(renewed);
    ASSERT_GE(top.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(top[i].first.starts_with("Fresh")) << top[i].first;
    if (!c.backdated.empty()) {
      EXPECT_TRUE(
          std::any_of(top.begin(), top.end(), [](const auto& t) { return t.first.starts_with("Late"); }));
    }
    auto again = scroll(renewed, 0);
    EXPECT_EQ(again.size(), fresh.expected + published);
    for (const auto& [title, times] : again) EXPECT_EQ(times, 1) << title;
  }
}

}  // namespace
}  // namespace kolvex::feeds
