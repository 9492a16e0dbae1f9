// fetch_feeds and fetch_custom_feed against the fourteen music sources served
// on loopback: one stalls past the 5 s limit, one answers an HTML 404, one is
// og-only and one filters by category.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "commands/feeds/feeds.hpp"
#include "support/log.hpp"
#include "support/test_http_server.hpp"

namespace kolvex::feeds {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

// The texts go into the XML unescaped, so a title must be free of markup, and HTML inside extra
// has to be written with entities.
struct Entry {
  std::string title;
  std::string date;   // RFC 2822, as feeds write it
  std::string extra;  // more elements of the item
};

// Writes the items in the order given. The link is derived from the title, so two entries with the
// same title also share a link, which is what makes the duplicate story a duplicate across
// sources.
std::string rss(const std::vector<Entry>& entries) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>t</title>)";
  for (const auto& e : entries) {
    std::string slug;
    // The cast is needed because isalnum is undefined for negative values, and one title holds the
    // UTF-8 bytes of a dash.
    for (char c : e.title) slug += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    out += "<item><title>" + e.title + "</title><link>https://example.com/" + slug + "</link><pubDate>" +
           e.date + "</pubDate>" + e.extra + "</item>";
  }
  return out + "</channel></rss>";
}

// The day is fixed and nothing is carried over, so callers must keep the hour below 24 and the
// minute and second below 60.
std::string date(int hour, int minute, int second = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Wed, 01 May 2024 %02d:%02d:%02d GMT", hour, minute, second);
  return buf;
}

// Serves each source of the music table from a local path and registers the feed commands with a
// lookup that points there. Tests call data() for a reply that must succeed, or invoke() when they
// want to see the failure itself. The names, order and policies of the sources still come from the
// table, so the expected counts depend on it.
class FeedsLoopback : public ::testing::Test {
 protected:
  static constexpr const char* kStalled = "BrooklynVegan";
  static constexpr const char* kMissing = "The Quietus";

  void SetUp() override {
    auto rows = get_category_feeds("music");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string& name = rows[i].name;
      // The index makes the path, since source names contain spaces.
      const std::string path = "/feed/" + std::to_string(i);
      paths_[name] = path;
      std::vector<Entry> entries;
      // Four ordinary stories: by hour, then by source order.
      for (int k = 0; k < 4; ++k)
        entries.push_back({name + " report number " + std::string(1, static_cast<char>('a' + k)),
                           date(12 - k, 59 - static_cast<int>(i)), "<category>Music</category>"});
      if (name == "Pitchfork") {
        // This title and Stereogum's differ in case and punctuation only and lie 30 seconds apart,
        // so they should be grouped, with this newer one leading.
        entries.push_back({"Big Album Announced: The Band", date(13, 0), "<category>Music</category>"});
        entries.push_back(
            {"Tie story from the first source", date(13, 30),
             "<category>Music</category><description>&lt;img src=\"https://img.example/p.jpg\"&gt;"
             "</description>"});
      } else if (name == "Stereogum") {
        entries.push_back({"big album announced \xE2\x80\x94 the band!", date(12, 59, 30)});
      } else if (name == "Billboard") {
        // Has the same date as Pitchfork's tie story, so only table order can decide between them.
        // Its description also holds a picture, which the og-only policy must ignore.
        entries.push_back({"Tie story from the fourth source", date(13, 30),
                           "<description>&lt;img src=\"https://img.example/b.jpg\"&gt;</description>"});
      } else if (name == "Loud And Quiet" || name == "Gorilla vs. Bear") {
        // Both sources send the same title, link and date; one copy may remain.
        entries.push_back({"Shared duplicate story", date(9, 0)});
      } else if (name == "Far Out Magazine") {
        // Of these three only the "music NEWS" item should pass the source's category filter,
        // which shows that case is ignored and that an item without categories is dropped.
        entries.push_back({"Far out film piece", date(9, 1), "<category>Film</category>"});
        entries.push_back({"Far out news piece", date(9, 2), "<category>music NEWS</category>"});
        entries.push_back({"Far out untagged piece", date(9, 3)});
      }
      if (name == kStalled) {
        // The body is a valid feed, so the delay alone can make this source fail.
        server_.serve_after(path, 6500ms, 200, rss(entries), "application/rss+xml");
      } else if (name == kMissing) {
        server_.serve(path, 404, "<!DOCTYPE html><html><body><h1>Not Found</h1></body></html>", "text/html");
      } else {
        server_.serve(path, 200, rss(entries), "application/rss+xml");
      }
    }
    // Only the URL is replaced, so the image policy and category filter of each row stay in force.
    // The path is looked up by source name at call time.
    lookup_ = [this](std::string_view category) {
      auto rows = get_category_feeds(category);
      for (auto& row : rows) row.url = server_.url(paths_[row.name]);
      return rows;
    };
    // The lookup is handed over here, so it must be assigned before this call.
    register_feeds_commands(table_, lookup_);
    state_->http = HttpClient::create();
  }

  // Runs a command through its registered handler and waits for the reply.
  Result<Reply> invoke(const std::string& name, const std::string& args) {
    // The handler's callback refers to this local promise, so the function has to block until the
    // reply arrives. A handler that sends no reply would hang the test, and one that replies twice
    // would throw from set_value.
    std::promise<Result<Reply>> promise;
    auto future = promise.get_future();
    table_.find(name)->deferred(Invocation{Args(name, Json::parse(args)), state_, nullptr},
                                [&promise](Result<Reply> r) { promise.set_value(std::move(r)); });
    return future.get();
  }

  // Unwraps the success, data and error envelope. An error Result, such as for bad arguments, is
  // recorded as a test failure and gives an empty Reply, so the calling test goes on and may
  // report further failures.
  Reply data(const std::string& name, const std::string& args) {
    auto r = invoke(name, args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    if (!r.ok()) return Reply();
    EXPECT_EQ((*r)["success"], true);
    EXPECT_TRUE((*r)["error"].is_null());
    return (*r)["data"];
  }

  static std::vector<std::string> strings(const Reply& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.get<std::string>());
    return out;
  }

  static std::vector<std::string> titles(const Reply& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item["title"].get<std::string>());
    return out;
  }

  // Leaving out the stalled source spares a test the five-second wait. The source that answers 404
  // stays in, so 13 names are sent and 12 sources come back.
  std::string fast_sources() const {
    // Every source but the stalled one, in reverse table order.
    Json names = Json::array();
    auto rows = get_category_feeds("music");
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      if (it->name != kStalled) names.push_back(it->name);
    return names.dump();
  }

  TestHttpServer server_;
  // Source name to served path, filled by SetUp and read by the lookup.
  std::map<std::string, std::string> paths_;
  SourceLookup lookup_;
  CommandTable table_;
  std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
};

TEST_F(FeedsLoopback, WholeCategoryWithStalledAndBrokenSources) {
  log::CaptureSink logs;
  // A custom feed that stalls runs alongside, so both limits pass together.
  server_.serve_after("/custom-slow", 6500ms, 200, rss({{"late", date(1, 0)}}), "application/rss+xml");
  // The async policy is needed: a deferred task would not start before custom.get(), and the two
  // waits would then add up.
  auto custom = std::async(std::launch::async, [&] {
    return invoke("fetch_custom_feed", R"({"feed":{"name":"Slow","url":")" + server_.url("/custom-slow") +
                                           R"(","category":"music"}})");
  });
  Reply page = data("fetch_feeds", R"({"category":"music"})");

  // Built from the table instead of written out, so this also checks that the sources are listed
  // in table order, without the two that fail.
  std::vector<std::string> expected_sources;
  for (const auto& row : get_category_feeds("music"))
    if (row.name != kStalled && row.name != kMissing) expected_sources.push_back(row.name);
  EXPECT_EQ(strings(page["sources"]), expected_sources);
  EXPECT_EQ(page["stats"]["sources"], 12);
  // 12 x 4 stories, the album pair, two tie stories, the duplicate, Far Out's news piece.
  EXPECT_EQ(page["pagination"]["total"], 53);
  // No limit was asked for, so this is the default. The total is 48 + 1 + 2 + 1 + 1 = 53, which
  // leaves 33 items after the first page.
  EXPECT_EQ(page["pagination"]["limit"], 20);
  EXPECT_EQ(page["pagination"]["hasMore"], true);
  EXPECT_EQ(page["items"].size(), 20u);
  EXPECT_EQ(page["pendingCount"], 0);

  // A timeout is logged twice, once where the fetch gives up and once where the source is reported
  // as failed.
  EXPECT_TRUE(logs.contains("Timeout fetching BrooklynVegan after 5s")) << logs.text();
  EXPECT_TRUE(logs.contains("Error fetching BrooklynVegan: Timeout after 5s")) << logs.text();
  // The error names the <html> root, so the body of the 404 does reach the parser, and it is the
  // parser that fails the source.
  EXPECT_TRUE(
      logs.contains("Error fetching The Quietus: Failed to parse feed from The Quietus: unable to parse "
                    "feed: no feed root element (found <html>)"));
  EXPECT_TRUE(logs.contains("Found 14 feeds for category music"));

  auto slow = custom.get();
  ASSERT_TRUE(slow.ok());
  // A custom feed that times out still gives an ok Result; the failure is inside the envelope.
  EXPECT_EQ(dump_compact(*slow), R"({"success":false,"data":null,"error":"Timeout after 5s"})");
  // Checked after custom.get(), when the custom fetch has finished and any line it wrote would be
  // there.
  EXPECT_FALSE(logs.contains("Timeout fetching Slow"));
}

TEST_F(FeedsLoopback, OrderGroupingFiltersAndImages) {
  // The limit is above the 53 expected items, so a single page holds them all.
  Reply page = data("fetch_feeds", R"({"category":"music","limit":100,"sources":)" + fast_sources() + "}");
  const auto& items = page["items"];
  // Reversed names still answer in table order.
  auto sources = strings(page["sources"]);
  ASSERT_EQ(sources.size(), 12u);
  EXPECT_EQ(sources.front(), "Pitchfork");
  EXPECT_EQ(sources.back(), "Far Out Magazine");
  ASSERT_EQ(items.size(), 53u);

  auto t = titles(items);
  // Equal dates keep table order; the rest is newest first.
  EXPECT_EQ(t[0], "Tie story from the first source");
  EXPECT_EQ(t[1], "Tie story from the fourth source");
  EXPECT_EQ(t[2], "Big Album Announced: The Band");
  // The leading item lists just the others of its group, so the pair gives one entry here and not
  // two.
  ASSERT_EQ(items[2]["similarItems"].size(), 1u);
  EXPECT_EQ(items[2]["similarItems"][0]["source"], "Stereogum");
  // An item that stands alone has no such key at all, not an empty list.
  EXPECT_FALSE(items[3].contains("similarItems"));
  // totalItems also counts the stories folded under a leader, so they are added to the 53 listed
  // ones.
  std::size_t members = 0;
  for (const auto& item : items) members += item.contains("similarItems") ? item["similarItems"].size() : 0;
  EXPECT_EQ(page["stats"]["totalItems"], 53 + members);

  // og-only: no picture from the HTML, and the policy is copied.
  EXPECT_FALSE(items[1].contains("imageUrl"));
  EXPECT_EQ(items[1]["imageExtraction"], "og-only");
  // Pitchfork's description has the same form as Billboard's and does yield a picture, so the
  // missing one above comes from the policy and not from the markup.
  EXPECT_EQ(items[0]["imageUrl"], "https://img.example/p.jpg");

  EXPECT_EQ(std::count(t.begin(), t.end(), "Shared duplicate story"), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), "Far out news piece"), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), "Far out film piece"), 0);
  EXPECT_EQ(std::count(t.begin(), t.end(), "Far out untagged piece"), 0);
}

TEST_F(FeedsLoopback, AnchorPagingAndEmptySelections) {
  const std::string sources = fast_sources();
  // Under page 0's fetchedAt a page has exactly page 0's items; under an
  // anchor from before they were first seen, it holds back every one of them,
  // however old their dates (15:00+02:00 is 13:00 UTC, after most).
  Reply first = data("fetch_feeds", R"({"category":"music","sources":)" + sources + "}");
  // fetchedAt is passed back exactly as the first reply wrote it, as a client paging through the
  // list would do.
  Reply anchored = data("fetch_feeds", R"({"category":"music","sources":)" + sources + R"(,"anchorTime":")" +
                                           first["fetchedAt"].get<std::string>() + R"("})");
  EXPECT_EQ(anchored["pendingCount"], 0);
  EXPECT_EQ(anchored["pagination"]["total"], first["pagination"]["total"]);
  EXPECT_EQ(anchored["items"][0]["title"], first["items"][0]["title"]);
  Reply before = data("fetch_feeds", R"({"category":"music","sources":)" + sources +
                                         R"(,"anchorTime":"2024-05-01T15:00:00.000+02:00"})");
  // Pending items are counted before grouping and removal of duplicates: 48 ordinary, 2 album, 2
  // tie, 2 shared and 1 news make 55, against a total of 53.
  EXPECT_EQ(before["pendingCount"], 55);
  EXPECT_EQ(before["pagination"]["total"], 0);

  Reply last =
      data("fetch_feeds", R"({"category":"music","offset":40,"limit":20,"sources":)" + sources + "}");
  // 53 - 40 leaves 13, fewer than the limit, so nothing follows.
  EXPECT_EQ(last["items"].size(), 13u);
  EXPECT_EQ(last["pagination"]["hasMore"], false);
  EXPECT_EQ(last["pagination"]["offset"], 40);

  // Compared again below to show that a selection without sources sends no request.
  const std::size_t hits_before = server_.requests().size();
  // Three ways to select nothing: an empty list, a name that is not a music source, and a category
  // in the wrong case. An empty list means no sources, unlike a missing one, which means all of
  // them.
  for (const char* args :
       {R"({"category":"music","sources":[]})", R"({"category":"music","sources":["Deadline"]})",
        R"({"category":"Music","limit":500})"}) {
    Reply empty = data("fetch_feeds", args);
    EXPECT_EQ(empty["items"].size(), 0u) << args;
    EXPECT_EQ(empty["sources"].size(), 0u) << args;
    EXPECT_EQ(empty["pagination"]["total"], 0) << args;
  }
  // A limit that is too high is lowered to 100, while the negative one below is refused.
  EXPECT_EQ(data("fetch_feeds", R"({"category":"Music","limit":500})")["pagination"]["limit"], 100);
  EXPECT_EQ(data("fetch_feeds", R"({"category":"Music","limit":500})")["category"], "Music");
  EXPECT_EQ(server_.requests().size(), hits_before);

  auto rejected = invoke("fetch_feeds", R"({"category":"music","limit":-1})");
  // Bad arguments fail the Result itself, unlike a failed fetch, which is reported inside an ok
  // reply.
  ASSERT_FALSE(rejected.ok());
  EXPECT_NE(rejected.error().find("`limit`"), std::string::npos);
}

TEST_F(FeedsLoopback, ParserLogLinesAndRequestHeaders) {
  log::CaptureSink logs;
  data("fetch_feeds", R"({"category":"music","sources":["Pitchfork"]})");
  std::vector<std::string> lines;
  // The sink holds lines of other targets too, so only the parser's are kept before their number
  // and order are checked.
  for (const auto& line : logs.lines())
    if (line.target == "kolvex_lib::parser") lines.push_back(line.message);
  const std::string body = rss({});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Fetching feed: Pitchfork from " + server_.url(paths_["Pitchfork"]));
  EXPECT_EQ(lines[1], "Got response from Pitchfork - status: 200 OK");
  // The byte count depends on the feed text, so only the words around it are compared.
  EXPECT_TRUE(lines[2].starts_with("Got ") && lines[2].ends_with(" bytes from Pitchfork")) << lines[2];
  // Four ordinary stories, the album and the tie story.
  EXPECT_EQ(lines[3], "Parsed 6 entries from Pitchfork");
  auto seen = server_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().headers.find("User-Agent")->second, "kolvex/1.0 (RSS Reader)");
}

TEST_F(FeedsLoopback, CustomFeed) {
  std::vector<Entry> entries;
  // The dates go up and down: story 19 is at 20:19 and story 20 at 01:20. Finding the stories in
  // feed order therefore shows that a custom feed is not sorted by date.
  for (int i = 0; i < 120; ++i)
    entries.push_back({"Custom story " + std::to_string(i), date(1 + i % 20, i % 60)});
  server_.serve("/custom", 200, rss(entries), "application/rss+xml");
  Reply all = data("fetch_custom_feed", R"({"feed":{"id":"x","user_id":"u","name":"Mine","url":")" +
                                            server_.url("/custom") +
                                            R"(","category":"books","categoryFilter":null}})");
  ASSERT_EQ(all["items"].size(), 120u);
  EXPECT_EQ(all["items"][0]["title"], "Custom story 0");
  EXPECT_EQ(all["items"][119]["title"], "Custom story 119");
  // The limit reported is the number of items. No page is cut, not even above the 100 that
  // fetch_feeds allows.
  EXPECT_EQ(dump_compact(all["pagination"]), R"({"offset":0,"limit":120,"hasMore":false,"total":120})");
  EXPECT_EQ(dump_compact(all["stats"]), R"({"totalItems":120,"totalGroups":120,"sources":1})");
  EXPECT_EQ(strings(all["sources"]), std::vector<std::string>{"Mine"});
  EXPECT_EQ(all["category"], "books");

  // A feed of 1,200 items, oldest first: every one, in feed order.
  entries.clear();
  // One story a minute, the last at 19:59, so all of them fit in the one day that date() can
  // write.
  for (int i = 0; i < 1200; ++i) entries.push_back({"Long story " + std::to_string(i), date(i / 60, i % 60)});
  server_.serve("/long", 200, rss(entries), "application/rss+xml");
  Reply every = data("fetch_custom_feed", R"({"feed":{"name":"Long","url":")" + server_.url("/long") +
                                              R"(","category":"books"}})");
  ASSERT_EQ(every["items"].size(), 1200u);
  EXPECT_EQ(every["items"][0]["title"], "Long story 0");
  EXPECT_EQ(every["items"][1199]["title"], "Long story 1199");
  EXPECT_EQ(dump_compact(every["pagination"]), R"({"offset":0,"limit":1200,"hasMore":false,"total":1200})");
  EXPECT_EQ(dump_compact(every["stats"]), R"({"totalItems":1200,"totalGroups":1200,"sources":1})");

  log::CaptureSink logs;
  std::string url = server_.url("/missing-feed");
  // Puts a user name and password in front of the host. The path is not served, so the fetch fails
  // and its error handling has to log without the password.
  url.insert(url.find("//") + 2, "user:s3cret@");
  // Here the feed is an array of name, URL and category instead of an object; the command takes
  // both forms.
  auto failed = invoke("fetch_custom_feed", R"({"feed":["Broken",")" + url + R"(","books"]})");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ((*failed)["success"], false);
  EXPECT_TRUE((*failed)["data"].is_null());
  EXPECT_TRUE((*failed)["error"].get<std::string>().starts_with("Failed to parse feed from Broken: "));
  EXPECT_FALSE(logs.contains("s3cret"));

  auto refused = invoke("fetch_custom_feed", R"({"feed":["Local","file:///etc/passwd","books"]})");
  ASSERT_TRUE(refused.ok());
  // The prefix says fetch and not parse: a file URL fails before there is any body to read.
  EXPECT_TRUE((*refused)["error"].get<std::string>().starts_with("Failed to fetch Local: "))
      << dump_compact(*refused);
}

// A feed of more entries than a feed may keep, listed oldest first: what
// it answers, however many, are its newest.
TEST_F(FeedsLoopback, CustomFeedPastTheEntryCapAnswersItsNewest) {
  constexpr int kEntries = 2500;
  std::vector<Entry> entries;
  // Entries are one second apart, up to 00:41:39, so no two dates tie and "newest" has one
  // meaning.
  for (int i = 0; i < kEntries; ++i)
    entries.push_back({"Story " + std::to_string(i), date(0, i / 60, i % 60)});
  server_.serve("/past-cap", 200, rss(entries), "application/rss+xml");
  Reply reply = data("fetch_custom_feed", R"({"feed":{"name":"Long","url":")" + server_.url("/past-cap") +
                                              R"(","category":"books"}})");
  std::vector<int> numbers;
  for (const auto& item : reply["items"])
    numbers.push_back(std::stoi(item["title"].get<std::string>().substr(6)));
  ASSERT_FALSE(numbers.empty());
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  EXPECT_EQ(numbers.back(), kEntries - 1);
  // With no duplicates and 2499 as the highest number, this makes the answer exactly the newest
  // entries without fixing the cap: if 2000 came back, they would have to be 500 to 2499.
  EXPECT_EQ(numbers.front(), kEntries - static_cast<int>(numbers.size()));
}

}  // namespace
}  // namespace kolvex::feeds
