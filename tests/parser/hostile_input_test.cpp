// Crafted inputs of about 1 MB for each shape that once made the work grow
// with the square of the input. Each must finish inside the 5 s that a
// source is given, which the parse's own stop enforces here.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <pugixml.hpp>
#include <random>
#include <stop_token>

#include "commands/og_metadata/og_metadata.hpp"
#include "parser/feed_format.hpp"
#include "parser/fetch.hpp"
#include "parser/mapping.hpp"
#include "parser/text_prep.hpp"
#include "support/json_exact.hpp"
#include "support/timer.hpp"
#include "support/url.hpp"

namespace kolvex::parser {
namespace {

constexpr std::size_t kMegabyte = 1 << 20;
// What reading a crafted feed may add to the address space: a few times the
// document, beside room for the allocator's own bookkeeping.
constexpr std::size_t kFanOutBudgetPerByte = 8;
constexpr std::size_t kFanOutSlack = 32 * kMegabyte;

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// `piece` repeated to about `bytes`, the copies separated by commas.
std::string json_list(std::string_view piece, std::size_t bytes) {
  std::string out = repeat(std::string(piece) + ",", bytes);
  out.pop_back();
  return out;
}

std::string json_feed(std::string_view authors, std::string_view items) {
  return R"({"version":"https://jsonfeed.org/version/1.1","title":"J","authors":[)" + std::string(authors) +
         R"(],"items":[)" + std::string(items) + "]}";
}

// Entry `age` of a feed is dated `age` seconds into a day: the greater the
// newer.
std::string seconds_into_day(std::size_t age) {
  char text[32];
  std::snprintf(text, sizeof text, "2024-05-01T%02zu:%02zu:%02zuZ", age / 3600, age / 60 % 60, age % 60);
  return text;
}

const FeedSource kSource{"Big", "https://h.example/feed", "music", std::nullopt, std::nullopt};

// The process's address space now, in bytes.
std::size_t address_space() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kib;
      break;
    }
    status.ignore(1 << 10, '\n');
  }
  return kib << 10;
}

// From here on the process may map at most `more` bytes beyond what it has.
void limit_address_space(std::size_t more) {
  const rlim_t limit = address_space() + more;
  const rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
}

// In a child process: says why on standard error and ends it with code 1.
[[noreturn]] void child_fails(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::_Exit(1);
}

// Parses `doc` under the per-source deadline: a parse that overruns is
// stopped there and fails.
Result<ParsedFeed> parse_within_deadline(const std::string& doc) {
  auto stop = std::make_shared<std::stop_source>();
  run_at(std::chrono::steady_clock::now() + std::chrono::seconds(5), [stop] { stop->request_stop(); });
  auto feed = parse_feed(doc, "https://h.example/feed", stop->get_token());
  const bool stopped = stop->stop_requested();
  stop->request_stop();  // the timer's later request is then a no-op
  EXPECT_FALSE(stopped) << "the parse ran into the deadline";
  return feed;
}

TEST(HostileInput, FeedShapesFinishInsideTheDeadline) {
  struct Case {
    const char* what;
    std::string doc;
    std::size_t entries;
  };
  const std::string rss_open = "<rss><channel>";
  const std::string rss_close = "</channel></rss>";
  std::string many_prefixes = "<rss><channel";
  for (int i = 0; i < 20000; ++i)
    many_prefixes += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  many_prefixes += ">";
  const std::size_t prefix_bytes = many_prefixes.size();
  many_prefixes += repeat(
      "<item><p7:x/><media:content url=\"https://x/a.mp3\" type=\"audio/mpeg\"/><title>t</title></item>",
      kMegabyte - prefix_bytes);
  many_prefixes += rss_close;

  std::string many_attributes = "<rss><channel><item><title>t</title><media:group";
  for (int i = 0; i < 40000; ++i) many_attributes += " a" + std::to_string(i) + "=\"v\"";
  many_attributes += ">" + repeat("<media:thumbnail url=\"https://x/t.jpg\"/>", kMegabyte / 2) +
                     "</media:group></item>" + rss_close;

  // Past the cap, each dated item newer than the last takes the place of
  // the oldest kept, inside a root of many declarations.
  std::string declaring_root = "<rss";
  for (int i = 0; i < 40000; ++i)
    declaring_root += " xmlns:p" + std::to_string(i) + "=\"urn:x:" + std::to_string(i) + "\"";
  declaring_root += ">";
  std::string newer_items = declaring_root + "<channel>", newer_channels = declaring_root;
  for (std::size_t k = 0; newer_items.size() < 2 * kMegabyte; ++k)
    newer_items += "<item><p7:x/><pubDate>" + seconds_into_day(k) + "</pubDate></item>";
  for (std::size_t k = 0; newer_channels.size() < 2 * kMegabyte; ++k)
    newer_channels += "<channel><item><pubDate>" + seconds_into_day(k) + "</pubDate></item></channel>";

  const Case cases[] = {
      {"dated items, each newer", newer_items + rss_close, kMaxFeedEntries},
      {"a channel for each dated item", newer_channels + "</rss>", kMaxFeedEntries},
      // End tags that match nothing, under a deep stack of open elements.
      {"unmatched end tags",
       rss_open + "<item><title>t</title><description>" + repeat("<a>", kMegabyte / 2) +
           repeat("</zz>", kMegabyte / 2) + "</description></item>" + rss_close,
       1},
      // Every end tag closes all the open elements of an earlier one.
      {"end tags that close much",
       rss_open + repeat("<item><title>t</title><description><b><i><u>x</description></item>", kMegabyte) +
           rss_close,
       0},
      {"many namespace declarations", many_prefixes, 0},
      {"many attributes beside resolved children", many_attributes, 1},
      {"deep nesting left open",
       rss_open + "<item><title>t</title><description>" + repeat("<div>", kMegabyte), 1},
      {"many references",
       rss_open + "<item><title>" + repeat("&#60;&amp;&eacute;&#x1F600;&bogus;&", kMegabyte) +
           "</title></item>" + rss_close,
       1},
      {"many declared entity uses",
       "<!DOCTYPE rss [<!ENTITY big \"" + std::string(4000, 'x') + "\">]>" + rss_open + "<item><title>" +
           repeat("&big;", kMegabyte) + "</title></item>" + rss_close,
       1},
      {"many items",
       rss_open +
           repeat("<item><title>t</title><link>https://x/</link><pubDate>Wed, 01 May 2024 10:30:00 "
                  "GMT</pubDate></item>",
                  kMegabyte) +
           rss_close,
       0},
      {"long dates and links",
       rss_open +
           repeat("<item><pubDate>" + std::string(200, '1') + "</pubDate><link>" + repeat("../", 300) +
                      "</link></item>",
                  kMegabyte) +
           rss_close,
       0},
      {"atom with many xml:base",
       "<feed xmlns=\"http://www.w3.org/2005/Atom\" xml:base=\"https://b.example/\">" +
           repeat("<entry xml:base=\"d/\"><link href=\"x\"/><title type=\"html\">&lt;b&gt;t</title></entry>",
                  kMegabyte) +
           "</feed>",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.doc.size(), kMegabyte / 2);
    auto feed = parse_within_deadline(c.doc);
    ASSERT_TRUE(feed.ok()) << feed.error();
    if (c.entries)
      EXPECT_EQ(feed->entries.size(), c.entries);
    else
      EXPECT_GT(feed->entries.size(), 1000u);
  }
}

// Raw markup in fields parses into a node per tag. Past the limit a field
// ends before the tag that reaches it (the elements still open are closed, so
// its text stays below twice the limit); text before it, the entry's other
// fields and the other entries are read as usual.
TEST(HostileInput, RawMarkupIsCappedPerEntry) {
  const std::string markup = repeat("<b>w</b><i>x</i><br>", 3 * kMaxFieldMarkup);
  const std::string half = repeat("<b>w</b><i>x</i><br>", 3 * kMaxFieldMarkup / 2);
  const std::string next = "<item><title>next</title><description><b>small</b></description></item>";
  struct Case {
    const char* what;
    std::string doc;
    std::size_t entries;
  };
  const Case cases[] = {
      {"one field",
       "<rss><channel><item><title>big</title><description>lead " + markup +
           "</description><link>https://x.example/after</link></item>" + next + "</channel></rss>",
       2},
      {"several fields",
       "<rss><channel><item><title>big</title><description>lead <p>" + half +
           "</p></description><content:encoded xmlns:content=\"http://purl.org/rss/1.0/modules/content/\">" +
           half + "</content:encoded><link>https://x.example/after</link></item>" + next + "</channel></rss>",
       2},
      {"outside entries",
       "<rss><channel><title>c</title><description><p>" + markup +
           "</p></description><item><title>big</title>" +
           "<description>lead <b>x</b></description><link>https://x.example/after</link></item>" + next +
           "</channel></rss>",
       2},
      {"atom document of one entry",
       "<entry xmlns=\"http://www.w3.org/2005/Atom\"><title>big</title><summary type=\"xhtml\">"
       "<div>lead " +
           markup + "</div></summary><link href=\"https://x.example/after\"/></entry>",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LE(repair_xml(c.doc).size(), 2 * kMaxFieldMarkup + 4096);
    auto feed = parse_within_deadline(c.doc);
    ASSERT_TRUE(feed.ok()) << feed.error();
    ASSERT_EQ(feed->entries.size(), c.entries);
    const ParsedEntry& big = feed->entries[0];
    EXPECT_EQ(big.title, "big");
    ASSERT_TRUE(big.summary);
    EXPECT_TRUE(big.summary->starts_with("lead ")) << big.summary->substr(0, 80);
    EXPECT_LT(big.summary->size(), 2 * kMaxFieldMarkup);
    if (big.content_body) EXPECT_LT(big.summary->size() + big.content_body->size(), 2 * kMaxFieldMarkup);
    ASSERT_EQ(big.links.size(), 1u);
    EXPECT_EQ(big.links[0].href, "https://x.example/after");
    if (c.entries > 1) EXPECT_EQ(feed->entries[1].summary, "<b>small</b>");
  }
}

// The limit is per entry: a long feed of entries with ordinary markup keeps
// every entry's markup whole.
TEST(HostileInput, MarkupLimitNeverAddsUpAcrossEntries) {
  const std::string item =
      "<item><title>t</title><description>" + repeat("<b>w</b><i>x</i><br/>", 400) + "</description></item>";
  const std::string one = "<rss><channel>" + item + "</channel></rss>";
  const std::string many = "<rss><channel>" + repeat(item, 3 * kMaxFieldMarkup) + "</channel></rss>";
  auto single = parse_feed(one);
  auto feed = parse_within_deadline(many);
  ASSERT_TRUE(single.ok() && feed.ok());
  ASSERT_EQ(feed->entries.size(), std::min((many.size() - one.size()) / item.size() + 1, kMaxFeedEntries));
  for (const ParsedEntry& e : feed->entries) ASSERT_EQ(e.summary, single->entries[0].summary);
}

// Entries are parsed one at a time, yet a document that cannot be read whole
// fails as parsing it in one piece does, at the same offset.
TEST(HostileInput, BrokenEntriesFailAsTheWholeDocument) {
  const std::string good = "<item><title>A</title><description><b>x</b></description></item>";
  const std::string broken = "<item><title x y>B</title></item>";
  const std::string past_cap = repeat(good + "\n", (kMaxFeedEntries + 10) * (good.size() + 1));
  // Dated items, oldest first: each past the cap takes the place of the oldest kept.
  auto oldest_first = [](std::size_t count) {
    std::string items;
    for (std::size_t k = 0; k < count; ++k)
      items += "<item><title>A</title><pubDate>" + seconds_into_day(k) + "</pubDate></item>\n";
    return items;
  };
  const std::string many_dated = oldest_first(2 * kMaxFeedEntries + 100);
  const std::string docs[] = {
      "<rss><channel>" + good + good + broken + good + "</channel></rss>",
      "<rss><channel>" + good + good + "<image x y></image>" + good + "</channel></rss>",
      "<rss><channel><image x y></image>" + good + broken + "</channel></rss>",
      "<rss><channel>" + good + "<o:item xmlns:o=\"urn:o\"><o:t x y/></o:item>" + good + "</channel></rss>",
      "<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry><title>A</title></entry><entry><title x y>B</title>"
      "</entry></feed>",
      // Past the cap on entries, where entries are only checked.
      "<rss><channel>" + past_cap + broken + good + "</channel></rss>",
      "<rss><channel>" + past_cap + "<image x y></image>" + good + "</channel></rss>",
      "<rss><channel>" + past_cap + "<image/>" + good + "<image/>" + good +
          "\n<image x y></image></channel></rss>",
      "<rss><channel>" + past_cap + "<image/>" + good + broken + "</channel></rss>",
      // Dropped from among the entries kept, or after many were.
      "<rss><channel>" + broken + oldest_first(kMaxFeedEntries) + "</channel></rss>",
      "<rss><channel>" + good + broken + oldest_first(kMaxFeedEntries + 5) + "</channel></rss>",
      "<rss><channel>" + many_dated + broken + good + "</channel></rss>",
      "<rss><channel>" + many_dated + "<image x y></image>" + good + "</channel></rss>",
      "<rss><channel>" + many_dated + "<image/>" + good + "<image x y/>" + many_dated + "</channel></rss>",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    std::string whole = repair_xml(doc);
    pugi::xml_document tree;
    const pugi::xml_parse_result expected =
        tree.load_buffer_inplace(whole.data(), whole.size(), pugi::parse_default, pugi::encoding_utf8);
    ASSERT_FALSE(expected);
    auto feed = parse_feed(doc);
    ASSERT_FALSE(feed.ok());
    EXPECT_EQ(feed.error(), std::string("unable to parse feed: ") + expected.description() + " at offset " +
                                std::to_string(expected.offset));
  }
}

// Declared entities expand once each and only up to a cap: a small document
// cannot grow into a large one.
TEST(HostileInput, DeclaredEntitiesCannotBlowUp) {
  std::string doc = "<!DOCTYPE rss [<!ENTITY a \"" + std::string(10000, 'a') +
                    "\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><rss><channel><item><title>" +
                    repeat("&a;", 3 * 100000) +
                    "</title><description>&b;</description></item></channel></rss>";
  const std::string repaired = repair_xml(doc);
  // At most the expansion budget beyond what escaping the text itself takes.
  EXPECT_LE(repaired.size(), 4 * doc.size() + (std::size_t{1} << 20));
  auto feed = parse_within_deadline(doc);
  ASSERT_TRUE(feed.ok()) << feed.error();
  ASSERT_EQ(feed->entries.size(), 1u);
  // The nested references stay as written; they never expand again.
  EXPECT_EQ(feed->entries[0].summary, "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;");
}

// A stop requested before or during the work ends it with its own error.
TEST(HostileInput, StoppedParseEndsEarly) {
  std::stop_source stop;
  stop.request_stop();
  const std::string doc =
      "<rss><channel>" + repeat("<item><title>t</title></item>", kMegabyte) + "</channel></rss>";
  auto feed = parse_feed(doc, {}, stop.get_token());
  ASSERT_FALSE(feed.ok());
  EXPECT_EQ(feed.error(), kParseStopped);
  EXPECT_EQ(repair_xml(doc, stop.get_token()), "");
  auto json = parse_feed(json_feed(R"({"name":"a"})", json_list(R"({"title":"t"})", kMegabyte)), {},
                         stop.get_token());
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error(), kParseStopped);
}

// A feed yields its first entries up to the cap, an entry its first authors;
// an entry without authors takes the feed's first one alone.
TEST(HostileInput, EntriesAndAuthorsAreCapped) {
  const std::size_t over = kMaxFeedEntries + 5;
  std::string json_items, atom_entries, rss_items, json_authors, atom_authors, rss_creators;
  for (std::size_t i = 0; i < over; ++i) {
    const std::string n = std::to_string(i);
    json_items += std::string(i ? "," : "") + R"({"title":"t)" + n + R"("})";
    atom_entries += "<entry><title>t" + n + "</title></entry>";
    rss_items += "<item><title>t" + n + "</title></item>";
  }
  for (std::size_t i = 0; i < 3 * kMaxEntryAuthors; ++i) {
    const std::string n = std::to_string(i);
    json_authors += std::string(i ? "," : "") + R"({"name":"a)" + n + R"("})";
    atom_authors += "<author><name>a" + n + "</name></author>";
    rss_creators += "<dc:creator>a" + n + "</dc:creator>";
  }
  const std::string atom_open = R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>F</title>)";
  const std::string rss_open = R"(<rss xmlns:dc="http://purl.org/dc/elements/1.1/"><channel>)";
  std::vector<std::string> capped_authors;
  for (std::size_t i = 0; i < kMaxEntryAuthors; ++i) capped_authors.push_back("a" + std::to_string(i));
  const std::vector<std::string> first_author{"a0"};
  struct Case {
    const char* what;
    std::string doc;
    std::size_t entries;
    std::vector<std::string> authors;  // of every entry
  };
  const Case cases[] = {
      {"JSON Feed, many items", json_feed("", json_items), kMaxFeedEntries, {}},
      {"JSON Feed, the feed's authors",
       json_feed(json_authors, R"({"title":"x"},{"title":"y","authors":[{"name":"a0"}]})"), 2, first_author},
      {"JSON Feed, an item's authors", json_feed("", R"({"title":"x","authors":[)" + json_authors + "]}"), 1,
       capped_authors},
      {"Atom, many entries", atom_open + atom_entries + "</feed>", kMaxFeedEntries, {}},
      {"Atom, the feed's authors",
       atom_open + atom_authors + "<entry/><entry><title>y</title></entry></feed>", 2, first_author},
      {"Atom, an entry's authors", atom_open + "<entry>" + atom_authors + "</entry></feed>", 1,
       capped_authors},
      {"RSS, many items", rss_open + rss_items + "</channel></rss>", kMaxFeedEntries, {}},
      {"RSS, an item's creators", rss_open + "<item>" + rss_creators + "</item></channel></rss>", 1,
       capped_authors},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto feed = parse_feed(c.doc);
    ASSERT_TRUE(feed.ok()) << feed.error();
    ASSERT_EQ(feed->entries.size(), c.entries);
    for (const ParsedEntry& e : feed->entries) EXPECT_EQ(e.authors, c.authors);
    if (c.entries == kMaxFeedEntries) {
      EXPECT_EQ(feed->entries.front().title, "t0");
      EXPECT_EQ(feed->entries.back().title, "t" + std::to_string(kMaxFeedEntries - 1));
    }
  }
}

// A feed of entries given by age in document order; entries of age SIZE_MAX
// have no date. A title tells the age and the place in the document.
struct CapFormat {
  const char* name;
  std::string (*doc)(const std::vector<std::size_t>& ages);
};

std::string entry_title(const std::vector<std::size_t>& ages, std::size_t k) {
  return (ages[k] == SIZE_MAX ? "u" : "t" + std::to_string(ages[k])) + "@" + std::to_string(k);
}

const CapFormat kCapFormats[] = {
    // The date's prefix is declared on the root, the item's namespace on the channel.
    {"RSS",
     [](const std::vector<std::size_t>& ages) {
       std::string doc = R"(<rss xmlns:d="http://purl.org/dc/elements/1.1/"><channel xmlns="">)";
       for (std::size_t k = 0; k < ages.size(); ++k) {
         doc += "<item><title>" + entry_title(ages, k) + "</title>";
         if (ages[k] != SIZE_MAX) doc += "<d:date>" + seconds_into_day(ages[k]) + "</d:date>";
         doc += "</item>\n";
       }
       return doc + "</channel></rss>";
     }},
    {"Atom",
     [](const std::vector<std::size_t>& ages) {
       std::string doc = R"(<a:feed xmlns:a="http://www.w3.org/2005/Atom"><a:title>F</a:title>)";
       for (std::size_t k = 0; k < ages.size(); ++k) {
         doc += "<a:entry><a:title>" + entry_title(ages, k) + "</a:title>";
         if (ages[k] != SIZE_MAX) doc += "<a:updated>" + seconds_into_day(ages[k]) + "</a:updated>";
         doc += "</a:entry>";
       }
       return doc + "</a:feed>";
     }},
    {"JSON Feed",
     [](const std::vector<std::size_t>& ages) {
       std::string items;
       for (std::size_t k = 0; k < ages.size(); ++k) {
         items += std::string(k ? "," : "") + R"({"title":")" + entry_title(ages, k) + '"';
         if (ages[k] != SIZE_MAX) items += R"(,"date_published":")" + seconds_into_day(ages[k]) + '"';
         items += "}";
       }
       return json_feed("", items);
     }},
};

std::vector<std::string> entry_titles(const ParsedFeed& feed) {
  std::vector<std::string> titles;
  for (const ParsedEntry& e : feed.entries) titles.push_back(e.title.value_or(""));
  return titles;
}

// The cap keeps the newest entries wherever the feed lists them, and in the
// order it lists them.
TEST(HostileInput, EntryCapKeepsTheNewestEntries) {
  enum class Order { NewestFirst, OldestFirst, Shuffled };
  for (const CapFormat& format : kCapFormats) {
    for (const Order order : {Order::NewestFirst, Order::OldestFirst, Order::Shuffled}) {
      for (const std::size_t count : {kMaxFeedEntries + 1, std::size_t{2500}}) {
        SCOPED_TRACE(std::string(format.name) + ", order " + std::to_string(static_cast<int>(order)) + ", " +
                     std::to_string(count) + " entries");
        std::vector<std::size_t> ages(count);
        std::iota(ages.begin(), ages.end(), std::size_t{0});
        if (order == Order::NewestFirst) std::reverse(ages.begin(), ages.end());
        if (order == Order::Shuffled) std::shuffle(ages.begin(), ages.end(), std::mt19937(7));
        std::vector<std::string> newest;
        for (std::size_t k = 0; k < count; ++k)
          if (ages[k] >= count - kMaxFeedEntries) newest.push_back(entry_title(ages, k));
        auto feed = parse_feed(format.doc(ages));
        ASSERT_TRUE(feed.ok()) << feed.error();
        EXPECT_EQ(entry_titles(*feed), newest);
      }
    }
  }
}

// An entry without a date shows as dated when its feed is read, among the
// newest: the cap keeps it before any dated one, and of entries that rank
// alike the first ones, as a feed without dates keeps its first entries.
TEST(HostileInput, EntryCapKeepsUndatedEntriesAndTheFirstOfEqualDates) {
  constexpr std::size_t kUndated = SIZE_MAX;
  const std::size_t n = kMaxFeedEntries;
  auto ascending = [](std::size_t from, std::size_t count) {
    std::vector<std::size_t> ages(count);
    std::iota(ages.begin(), ages.end(), from);
    return ages;
  };
  auto join = [](std::vector<std::vector<std::size_t>> parts) {
    std::vector<std::size_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> ages;
    std::vector<std::size_t> kept;  // positions in the document
  };
  const Case cases[] = {
      {"undated among the oldest", join({ascending(0, 10), {kUndated, kUndated}, ascending(10, n)}),
       join({{10, 11}, ascending(14, n - 2)})},
      {"undated at the end", join({ascending(0, n), {kUndated}}), join({ascending(1, n)})},
      {"undated only", std::vector<std::size_t>(n + 300, kUndated), ascending(0, n)},
      {"one date for all", std::vector<std::size_t>(n + 300, 5), ascending(0, n)},
      {"newer entries of one date", join({ascending(0, n), std::vector<std::size_t>(n, n + 1)}),
       ascending(n, n)},
      // Those dropped are taken out of the text while it is read.
      {"many times the cap, oldest first", ascending(0, 4 * n), ascending(3 * n, n)},
  };
  for (const CapFormat& format : kCapFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format.name) + ", " + c.what);
      std::vector<std::string> expected;
      for (std::size_t k : c.kept) expected.push_back(entry_title(c.ages, k));
      auto feed = parse_feed(format.doc(c.ages));
      ASSERT_TRUE(feed.ok()) << feed.error();
      EXPECT_EQ(entry_titles(*feed), expected);
    }
  }
}

// Shapes in which a small document fanned out into much memory: the feed's
// authors copied into each of countless entries, and entries that cost far
// more than the bytes that write them. Each is read as a fetched body is
// (parsed, mapped, written as the reply) in a process of its own whose
// address space may grow by a few times the document's size, and inside the
// deadline.
TEST(HostileInputDeathTest, FanOutShapesStayWithinAFewTimesTheirSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string writer = R"({"name":"Writer"})";
  const std::string atom_open = R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>F</title>)";
  struct Case {
    const char* what;
    std::string doc;
    std::size_t items;
    const char* author;
  };
  const Case cases[] = {
      {"JSON Feed, many authors beside many items",
       json_feed(json_list(writer, kMegabyte / 2), json_list(R"({"id":"i"})", kMegabyte)), kMaxFeedEntries,
       "Writer"},
      {"JSON Feed, some authors beside bare items",
       json_feed(json_list(writer, 500 * 18), json_list("{}", 3 * kMegabyte / 2)), kMaxFeedEntries, "Writer"},
      {"JSON Feed, items that are no objects", json_feed("", json_list("0", 3 * kMegabyte / 2)), 0, nullptr},
      {"Atom, authors beside bare entries",
       atom_open + repeat("<author><name>Writer</name></author>", kMegabyte / 4) +
           repeat("<entry/>", 5 * kMegabyte / 4) + "</feed>",
       kMaxFeedEntries, "Writer"},
      {"RSS, bare items", "<rss><channel>" + repeat("<item/>", 3 * kMegabyte / 2) + "</channel></rss>",
       kMaxFeedEntries, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GE(c.doc.size(), kMegabyte);
    ASSERT_LE(c.doc.size(), 2 * kMegabyte);
    EXPECT_EXIT(
        {
          auto stop = std::make_shared<std::stop_source>();
          run_at(std::chrono::steady_clock::now() + std::chrono::seconds(5),
                 [stop] { stop->request_stop(); });
          std::string body = c.doc;
          limit_address_space(kFanOutBudgetPerByte * body.size() + kFanOutSlack);
          auto items = parse_feed_body(kSource, std::move(body), kSource.url, Instant{}, stop->get_token());
          if (stop->stop_requested()) child_fails("the work ran into the deadline");
          if (!items.ok()) child_fails(items.error());
          if (items->size() != c.items) child_fails(std::to_string(items->size()) + " items");
          for (const FeedItem& item : *items)
            if (item.author.value_or("") != (c.author ? c.author : ""))
              child_fails("author " + item.author.value_or(""));
          FeedData data;
          data.items = std::move(items).value();
          const std::string reply = dump_compact_exact(to_json(FeedResponse::ok(std::move(data))));
          std::_Exit(reply.empty() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Work on a body that runs out of memory fails that source as a parse
// failure; the process goes on.
TEST(HostileInputDeathTest, WorkThatRunsOutOfMemoryFailsTheSourceAlone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string body =
            "<rss><channel>" +
            repeat("<item><title>t</title><description>d</description></item>", 16 * kMegabyte) +
            "</channel></rss>";
        limit_address_space(4 * kMegabyte);
        auto items = parse_feed_body(kSource, std::move(body), kSource.url, Instant{}, {});
        if (items.ok()) child_fails("parsed");
        if (!items.error().starts_with("Failed to parse feed from Big: ")) child_fails(items.error());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(HostileInput, PageShapesFinish) {
  const Url base = *parse_url("https://page.example/a/b.html");
  // An image whose host has hundreds of thousands of labels stays as written.
  const std::string labels = repeat("a.", kMegabyte / 2);
  for (const std::string image : {"//" + labels + "x/i.png", "https://" + labels + "x/i.png",
                                  "//" + repeat("\xC3\xA9.", kMegabyte / 3) + "/i.png"}) {
    og_metadata::OgMetadata m = og_metadata::extract_from_page(
        "<html><head><meta property=\"og:image\" content=\"" + image + "\"></head></html>", base);
    ASSERT_TRUE(m.image);
    EXPECT_EQ(*m.image, image);
  }
  // A host of 253 bytes is still one.
  const std::string longest = repeat("abcdefghi.", 260).substr(0, 252) + "x";
  ASSERT_EQ(longest.size(), 253u);
  og_metadata::OgMetadata ok = og_metadata::extract_from_page(
      "<head><meta property=\"og:image\" content=\"//" + longest + "/i.png\"></head>", base);
  EXPECT_EQ(ok.image, "https://" + longest + "/i.png");

  // Many meta tags, references and titles.
  const std::string page =
      "<html><head>" +
      repeat("<meta name=\"x\" content=\"&#38;&#38;&#38;&amp;&lt;\"><meta property=\"og:title\">",
             kMegabyte) +
      "<title>" + repeat("&#38;", kMegabyte / 4) + "</title>" + repeat("<meta", kMegabyte / 5);
  og_metadata::OgMetadata m = og_metadata::extract_from_page(page, base);
  EXPECT_FALSE(m.image);
}

}  // namespace
}  // namespace kolvex::parser
