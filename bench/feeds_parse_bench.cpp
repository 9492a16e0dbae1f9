// Feed parsing throughput (bytes and entries per second) on the packaged
// gofeed fixture corpus and on three generated 500-item feeds. The inputs are
// written to $KOLVEX_FEED_BENCH_DIR (default /tmp/kolvex-feed-bench) so that
// bench/feeds_parse.sh can time the peer parsers on the very same bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parser/feed_format.hpp"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

// Builds or finds sets of feed documents, reads them into memory and times parser::parse_feed over
// them. Each benchmark passes a set name to FeedParse, which gets its documents from inputs:
// generated sets are written under this directory on first use and read back from disk, while the
// corpus comes from the installed fixtures. The generators depend on the item index alone, so they
// produce the same bytes on each run.
fs::path bench_dir() {
  const char* dir = std::getenv("KOLVEX_FEED_BENCH_DIR");
  return dir ? fs::path(dir) : fs::path("/tmp/kolvex-feed-bench");
}

std::string html_body(int i) {
  std::string body = "<p>Item " + std::to_string(i) + " opens with a <a href=\"https://example.com/a/" +
                     std::to_string(i) + "\">link</a> &amp; a picture <img src=\"https://cdn.example.com/" +
                     std::to_string(i) + ".jpg\"></p>";
  // Stops at the first length of 2000 bytes or more, so a body overshoots by less than one
  // paragraph.
  while (body.size() < 2000)
    body += "<p>A paragraph of review text, with <em>emphasis</em> and caf\xC3\xA9 words.</p>";
  return body;
}

// The remainders keep each field in range for any item index: item 30 gets day 3, 06:30.
std::string date(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Wed, %02d May 2024 %02d:%02d:00 GMT", 1 + i % 28, i % 24, i % 60);
  return buf;
}

std::string iso(int i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "2024-05-%02dT%02d:%02d:00Z", 1 + i % 28, i % 24, i % 60);
  return buf;
}

std::string rss500() {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8"?><rss version="2.0" )"
                    R"(xmlns:content="http://purl.org/rss/1.0/modules/content/" )"
                    R"(xmlns:dc="http://purl.org/dc/elements/1.1/"><channel><title>Bench</title>)";
  // The HTML goes in unescaped because html_body never produces the ]]> that would end the CDATA
  // section.
  for (int i = 0; i < 500; ++i)
    out += "<item><title>Story number " + std::to_string(i) +
           " &amp; more</title><link>https://example.com/s/" + std::to_string(i) + "</link><pubDate>" +
           date(i) + "</pubDate><dc:creator>Writer</dc:creator>" +
           "<category>Music</category><description><![CDATA[Short summary " + std::to_string(i) +
           "]]></description><content:encoded><![CDATA[" + html_body(i) + "]]></content:encoded></item>\n";
  return out + "</channel></rss>";
}

std::string escape_xml(const std::string& s) {
  std::string out;
  // One pass over the input, so the ampersands of the entities added here are not escaped again.
  // An &amp; already in the body becomes &amp;amp;, which an XML parser decodes back to the
  // original HTML.
  for (char c : s) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

std::string atom500() {
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?><feed xmlns="http://www.w3.org/2005/Atom">)"
                    R"(<title>Bench</title><author><name>Writer</name></author>)";
  for (int i = 0; i < 500; ++i)
    out += "<entry><title>Story number " + std::to_string(i) +
           "</title><link rel=\"alternate\" href=\"https://example.com/s/" + std::to_string(i) +
           "\"/><id>urn:s:" + std::to_string(i) + "</id><updated>" + iso(i) +
           "</updated><category term=\"Music\"/><content type=\"html\">" + escape_xml(html_body(i)) +
           "</content></entry>\n";
  return out + "</feed>";
}

std::string json500() {
  std::string out = R"({"version":"https://jsonfeed.org/version/1.1","title":"Bench","items":[)";
  for (int i = 0; i < 500; ++i) {
    std::string body = html_body(i);
    std::string escaped;
    // Escaping quotes is enough only because html_body emits no backslash or control character;
    // adding one there would make this JSON invalid.
    for (char c : body) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    out += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","title":"Story number )" +
           std::to_string(i) + R"(","url":"https://example.com/s/)" + std::to_string(i) +
           R"(","date_published":")" + iso(i) + R"(","tags":["Music"],"content_html":")" + escaped + "\"}\n";
  }
  return out + "]}";
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the generated feeds once and lists the inputs of each set.
std::vector<std::string> inputs(const std::string& set) {
  const fs::path dir = bench_dir() / set;
  // An existing directory is reused as it stands, so a changed generator takes effect only once
  // the old set is removed.
  if (set != "corpus" && !fs::exists(dir)) {
    fs::create_directories(dir);
    const std::string text = set == "rss500" ? rss500() : set == "atom500" ? atom500() : json500();
    std::ofstream(dir / (set == "json500" ? "feed.json" : "feed.xml"), std::ios::binary) << text;
  }
  const fs::path source =
      set == "corpus" ? fs::path("/usr/share/gocode/src/github.com/mmcdole/gofeed/testdata") : dir;
  std::vector<std::string> out;
  // An empty list makes FeedParse skip the benchmark with an error.
  if (!fs::exists(source)) return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(source)) {
    const auto& p = e.path();
    const std::string d = p.parent_path().string();
    // Files with _expected in their name are left out. In the corpus, JSON counts only from
    // certain directories: anywhere at or below a path containing /parser/json, but directly
    // inside /parser/universal or /translator/json. Generated sets have no such limit.
    const bool json_input = p.extension() == ".json" &&
                            p.stem().string().find("_expected") == std::string::npos &&
                            (set != "corpus" || d.find("/parser/json") != std::string::npos ||
                             d.ends_with("/parser/universal") || d.ends_with("/translator/json"));
    if (e.is_regular_file() && (p.extension() == ".xml" || json_input)) files.push_back(p);
  }
  // Directory iteration has no specified order; sorting keeps the parse order the same between
  // runs.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) out.push_back(read(f));
  return out;
}

// Documents are loaded before the timed loop, so disk reads stay out of the figures. Bytes count
// for each document, even one that fails to parse, while entries count only from successful
// parses. Both sums run across all iterations, as the library divides these totals by the elapsed
// time.
void FeedParse(benchmark::State& state, const std::string& set) {
  const auto docs = inputs(set);
  if (docs.empty()) return state.SkipWithError("inputs missing");
  std::size_t bytes = 0, items = 0;
  for (auto _ : state) {
    for (const auto& doc : docs) {
      auto feed = parser::parse_feed(doc);
      bytes += doc.size();
      if (feed.ok()) items += feed->entries.size();
      benchmark::DoNotOptimize(feed);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

// The string selects the input set in inputs and, for generated sets, also names the subdirectory.
BENCHMARK_CAPTURE(FeedParse, corpus, std::string("corpus"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedParse, rss500, std::string("rss500"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedParse, atom500, std::string("atom500"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedParse, json500, std::string("json500"))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kolvex
