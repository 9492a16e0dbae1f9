// Every feed fixture of the packaged gofeed test corpus either parses or is
// rejected with a readable reason, and every parsed text is valid UTF-8.
#include "parser/feed_corpus.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "parser/feed_format.hpp"
#include "support/checked_run.hpp"
#include "support/json.hpp"

namespace kolvex::parser {
namespace {

namespace fs = std::filesystem;

// Inputs only: beside each XML input the corpus keeps the expected output as
// JSON, and JSON inputs have theirs in "*_expected.json".
std::vector<fs::path> corpus_inputs() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(kFeedCorpus)) {
    if (!e.is_regular_file()) continue;
    const fs::path& p = e.path();
    const std::string dir = p.parent_path().string();
    const bool json_input = p.extension() == ".json" &&
                            p.stem().string().find("_expected") == std::string::npos &&
                            (dir.find("/parser/json") != std::string::npos ||
                             dir.ends_with("/parser/universal") || dir.ends_with("/translator/json"));
    if (p.extension() == ".xml" || json_input) out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Throws on invalid UTF-8, which is the point.
void check_utf8(const std::string& text, const fs::path& p) { EXPECT_NO_THROW((void)Json(text).dump()) << p; }

TEST(FeedCorpus, EveryFileParsesOrFailsClearly) {
  if (!fs::exists(kFeedCorpus)) KOLVEX_SKIP_OR_FAIL("feed corpus not installed: " << kFeedCorpus);
  const auto inputs = corpus_inputs();
  ASSERT_GT(inputs.size(), 400u);
  std::size_t parsed = 0, entries = 0;
  std::map<std::string, int> reasons;
  for (const auto& p : inputs) {
    auto feed = parse_feed(read(p), "https://example.com/feed");
    if (!feed.ok()) {
      const std::string& e = feed.error();
      EXPECT_TRUE(e.starts_with("unable to parse feed: ") && e.size() > 24) << p << ": " << e;
      ++reasons[e.substr(0, e.find(" at offset"))];
      continue;
    }
    ++parsed;
    for (const auto& entry : feed->entries) {
      ++entries;
      for (const auto* text : {&entry.title, &entry.content_body, &entry.summary})
        if (*text) check_utf8(**text, p);
      for (const auto& link : entry.links) check_utf8(link.href, p);
      for (const auto& a : entry.authors) check_utf8(a, p);
      for (const auto& c : entry.categories) check_utf8(c, p);
    }
  }
  std::string summary;
  for (const auto& [reason, n] : reasons) summary += "  " + std::to_string(n) + " x " + reason + "\n";
  std::cout << parsed << " of " << inputs.size() << " corpus files parsed (" << entries
            << " entries); rejected:\n"
            << summary;
  // The corpus is made of feeds; only its deliberately broken or foreign
  // samples may be rejected.
  EXPECT_GT(parsed, inputs.size() * 9 / 10);
}

// Fixtures whose content is known: the universal samples of each format.
TEST(FeedCorpus, UniversalSamples) {
  if (!fs::exists(kFeedCorpus)) KOLVEX_SKIP_OR_FAIL("feed corpus not installed: " << kFeedCorpus);
  struct Case {
    const char* file;
    FeedFormat format;
  };
  for (const Case& c :
       {Case{"rss_feed.xml", FeedFormat::Rss}, Case{"rss_feed_bom.xml", FeedFormat::Rss},
        Case{"rss_feed_leading_spaces.xml", FeedFormat::Rss}, Case{"rdf_feed.xml", FeedFormat::Rss},
        Case{"atom10_feed.xml", FeedFormat::Atom}, Case{"atom03_feed.xml", FeedFormat::Atom},
        Case{"json10_feed.json", FeedFormat::JsonFeed}, Case{"json11_feed.json", FeedFormat::JsonFeed}}) {
    auto feed = parse_feed(read(kFeedCorpus / "parser/universal" / c.file));
    ASSERT_TRUE(feed.ok()) << c.file << ": " << feed.error();
    EXPECT_EQ(feed->format, c.format) << c.file;
  }
  for (const char* bad : {"unknown_feed.xml", "invalid.json"})
    EXPECT_FALSE(parse_feed(read(kFeedCorpus / "parser/universal" / bad)).ok()) << bad;
}

}  // namespace
}  // namespace kolvex::parser
