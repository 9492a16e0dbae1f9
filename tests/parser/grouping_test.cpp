#include "parser/grouping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <unordered_set>

#include "parser/feed_corpus.hpp"
#include "parser/feed_format.hpp"
#include "parser/mapping.hpp"
#include "support/checked_run.hpp"

namespace kolvex::parser {
namespace {

FeedItem item(std::string id, std::string title) {
  FeedItem i;
  i.id = std::move(id);
  i.title = std::move(title);
  return i;
}

std::string shape(const std::vector<FeedItem>& groups) {
  std::string out;
  for (const auto& g : groups) {
    out += g.id;
    if (g.similarItems) {
      out += "[";
      for (const auto& m : *g.similarItems) out += m.id;
      out += "]";
    }
    out += " ";
  }
  return out;
}

TEST(NormalizeTitle, Keys) {
  struct Case {
    const char* title;
    const char* key;
  };
  const Case cases[] = {
      {"Taylor Swift\xE2\x80\x99s New Album: \xE2\x80\x9C"
       "1989 (Taylor\xE2\x80\x99s Version)\xE2\x80\x9D \xE2\x80\x94 Review!",
       "taylorswiftsnewalbum1989taylorsversionreview"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"\xE2\x85\xAB Live", "\xE2\x85\xBBlive"},  // Ⅻ is a letter number, lower-cased to ⅻ
      {"Cafe\xCC\x81", "cafe"},                   // the combining mark is dropped
      {"!!! ???", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.title), c.key) << c.title;
}

TEST(GroupSimilarItems, Rules) {
  const std::string k21 = "abcdefghijklmnopqrstu";  // 21 bytes
  const std::string k20 = "abcdefghijklmnopqrst";   // 20 bytes
  std::vector<FeedItem> items = {
      item("1", "Big News: The Band!"),
      item("2", "big news the band"),  // same key
      item("3", k21),
      item("4", k21 + " and nine more"),  // contains the 21-byte key
      item("1", "Big News: The Band!"),   // duplicate id: dropped everywhere
      item("5", k20),
      item("6", k20 + " extra"),  // 20-byte key: only equal keys group
      item("7", "..."),
      item("8", "?!"),  // empty keys group together
  };
  EXPECT_EQ(shape(group_similar_items(items)), "1[2] 3[4] 5 6 7[8] ");
}

TEST(GroupSimilarItems, NoTransitivityAndNewestRepresents) {
  // B contains A and C contains B, but A is not in C.
  const std::string a = "the quick brown fox jumps";
  std::vector<FeedItem> items = {item("B", a + " over"), item("A", a),
                                 item("C", "the very long " + a + " over it")};
  EXPECT_EQ(shape(group_similar_items(items)), "B[AC] ");
  std::vector<FeedItem> other = {item("A", a), item("C", "zzzzzzzzzzzzzzzzzzzzzzz " + a + " over"),
                                 item("B", a + " over")};
  EXPECT_EQ(shape(group_similar_items(other)), "A[CB] ");
  std::vector<FeedItem> chain = {item("A", "aaaaaaaaaaaaaaaaaaaaaaaa bbbbb"),
                                 item("B", "aaaaaaaaaaaaaaaaaaaaaaaa bbbbb ccccccccccccccccccccccccc"),
                                 item("C", "ccccccccccccccccccccccccc")};
  // A~B and B~C, but C is not similar to A: it leads its own group.
  EXPECT_EQ(shape(group_similar_items(chain)), "A[B] C ");
}

// The straightforward form of the rule, kept as the oracle for the indexed
// one: every unplaced item scans every later item.
std::vector<FeedItem> reference_grouping(std::vector<FeedItem> items) {
  const std::size_t n = items.size();
  std::vector<std::string> keys;
  for (const auto& item : items) keys.push_back(normalize_title(item.title));
  auto similar = [](const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (a.size() <= 20 || b.size() <= 20) return false;
    return a.size() >= b.size() ? a.find(b) != std::string::npos : b.find(a) != std::string::npos;
  };
  std::unordered_set<std::string> placed;
  auto is_placed = [&](const std::string& id) { return placed.count(id) != 0; };
  std::vector<FeedItem> result;
  for (std::size_t i = 0; i < n; ++i) {
    if (is_placed(items[i].id)) continue;
    std::vector<FeedItem> members;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (items[j].id == items[i].id || is_placed(items[j].id)) continue;
      if (!similar(keys[i], keys[j])) continue;
      placed.insert(items[j].id);
      members.push_back(items[j]);
    }
    FeedItem representative = items[i];
    if (!members.empty()) representative.similarItems = std::move(members);
    placed.insert(representative.id);
    result.push_back(std::move(representative));
  }
  return result;
}

// The groups by position in the input (carried in `link`), so that items
// sharing an id stay apart.
std::string positions(const std::vector<FeedItem>& groups) {
  std::string out;
  for (const auto& g : groups) {
    out += g.link;
    if (g.similarItems) {
      out += "[";
      for (const auto& m : *g.similarItems) out += m.link + ",";
      out += "]";
    }
    out += " ";
  }
  return out;
}

void expect_same_groups(std::vector<FeedItem> items, const std::string& what) {
  for (std::size_t i = 0; i < items.size(); ++i) items[i].link = std::to_string(i);
  EXPECT_EQ(positions(group_similar_items(items)), positions(reference_grouping(items))) << what;
}

// Titles drawn from a few words, so equal keys, keys inside other keys,
// keys around the 20-byte edge and shared ids all occur often.
TEST(GroupSimilarItems, MatchesReferenceOnGeneratedLists) {
  const std::vector<std::string> words = {"news",  "Band",        "tour",
                                          "album", "Live!",       "review",
                                          "the",   "caf\xC3\xA9", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                          "2024",  "a",           "x"};
  for (unsigned seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    const std::size_t n = 1 + rng() % 300;
    std::vector<FeedItem> items;
    for (std::size_t i = 0; i < n; ++i) {
      std::string title;
      const std::size_t count = rng() % 9;
      for (std::size_t w = 0; w < count; ++w) title += words[rng() % words.size()] + (rng() % 3 ? " " : ": ");
      // Ids repeat, sometimes with another title.
      items.push_back(item("id" + std::to_string(rng() % (n + n / 8 + 1)), title));
    }
    expect_same_groups(std::move(items), "seed " + std::to_string(seed));
  }
}

TEST(GroupSimilarItems, MatchesReferenceOnCorpusFeeds) {
  namespace fs = std::filesystem;
  if (!fs::exists(kFeedCorpus)) KOLVEX_SKIP_OR_FAIL("feed corpus not installed: " << kFeedCorpus);
  std::vector<FeedItem> all;
  std::size_t feeds = 0;
  for (const auto& e : fs::recursive_directory_iterator(kFeedCorpus)) {
    if (!e.is_regular_file() || e.path().extension() != ".xml") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto feed = parse_feed(text.str(), "https://example.com/feed");
    if (!feed.ok() || feed->entries.empty()) continue;
    std::vector<FeedItem> items;
    for (const auto& entry : feed->entries) items.push_back(map_entry(entry, FeedSource{"S"}, Instant{}));
    expect_same_groups(items, e.path().string());
    all.insert(all.end(), items.begin(), items.end());
    ++feeds;
  }
  ASSERT_GT(feeds, 100u);
  // One merged list, newest first, as a category page groups it.
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.pubDate > b.pubDate; });
  expect_same_groups(std::move(all), "the merged corpus");
}

}  // namespace
}  // namespace kolvex::parser
