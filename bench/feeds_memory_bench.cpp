// Peak memory of reading one custom feed: parse, map, and the reply written
// as text, each run in a child process of its own so that nothing else
// counts. The figure is the memory added beyond the feed's own bytes, per MB
// of feed, beside its floor (the body itself, 1 MB per MB) and its goal (4 MB
// per MB). Large ordinary feeds, one of them listing more items than a feed
// may keep, oldest first, so that every item read takes the place of an
// older one; and crafted ones of 1 to 2 MB whose few bytes per entry or
// author once fanned out into gigabytes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "parser/feed_format.hpp"
#include "parser/mapping.hpp"
#include "parser/types.hpp"
#include "support/json_exact.hpp"

namespace kolvex {
namespace {

constexpr std::size_t kFeedBytes = std::size_t{30} << 20;
// The ordinary feeds fill their bytes with as many items as a feed may have,
// so that every item is read.
constexpr std::size_t kItemBytes = kFeedBytes / parser::kMaxFeedEntries;
constexpr std::size_t kCraftedBytes = std::size_t{3} << 19;

// Items past the cap, as many again as a quarter of it.
constexpr std::size_t kPastCapItems = parser::kMaxFeedEntries * 5 / 4;

enum class Shape {
  Typical,
  TypicalOldestFirstPastCap,
  Dense,
  JsonAuthorsBesideItems,
  JsonBareItems,
  AtomAuthorsBesideBareEntries
};

std::string typical_item(int i, std::size_t bytes = kItemBytes,
                         const std::string& date = "Wed, 01 May 2024 10:30:00 GMT") {
  std::string body = "<p>Item " + std::to_string(i) + " with <a href=\"https://example.com/" +
                     std::to_string(i) + "\">a link</a> and <img src=\"https://cdn.example.com/" +
                     std::to_string(i) + ".jpg\"></p>";
  while (body.size() < bytes - 400)
    body += "<p>A paragraph of review text, with <em>emphasis</em> and caf\xC3\xA9.</p>";
  return "<item><title>Story " + std::to_string(i) + "</title><link>https://example.com/s/" +
         std::to_string(i) + "</link><pubDate>" + date +
         "</pubDate><category>Music</category>"
         "<description><![CDATA[Summary]]></description><content:encoded><![CDATA[" +
         body + "]]></content:encoded></item>\n";
}

// Item `i` of an oldest-first feed: a minute newer than the one before.
std::string oldest_first_item(int i) {
  char date[32];
  std::snprintf(date, sizeof date, "2024-05-%02dT%02d:%02d:00Z", 1 + i / 1440, i / 60 % 24, i % 60);
  return typical_item(i, kFeedBytes / kPastCapItems, date);
}

// Items of raw markup: the most structure per byte.
std::string dense_item(int i) {
  std::string markup;
  while (markup.size() < kItemBytes - 150) markup += "<b>w</b><i>x</i><br>";
  return "<item><title>S" + std::to_string(i) + "</title><link>https://e.com/" + std::to_string(i) +
         "</link><category>a</category><category>b</category><description>" + markup +
         "</description></item>";
}

// `piece` repeated, comma-separated, to about `bytes`.
std::string json_list(const std::string& piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size() + 1);
  while (out.size() < bytes) out += (out.empty() ? "" : ",") + piece;
  return out;
}

std::string json_feed(const std::string& authors, const std::string& items) {
  return R"({"version":"https://jsonfeed.org/version/1.1","title":"Big","authors":[)" + authors +
         R"(],"items":[)" + items + "]}";
}

std::string repeat(const std::string& piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

std::string rss(std::string (*item)(int)) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>Big</title>";
  out.reserve(kFeedBytes + 4096);
  for (int i = 0; out.size() < kFeedBytes; ++i) out += item(i);
  out += "</channel></rss>";
  return out;
}

std::string feed(Shape shape) {
  const std::string writer = R"({"name":"Writer"})";
  switch (shape) {
    case Shape::Typical:
      return rss([](int i) { return typical_item(i); });
    case Shape::TypicalOldestFirstPastCap:
      return rss(oldest_first_item);
    case Shape::Dense:
      return rss(dense_item);
    case Shape::JsonAuthorsBesideItems:
      return json_feed(json_list(writer, kCraftedBytes / 2), json_list(R"({"id":"i"})", kCraftedBytes / 2));
    case Shape::JsonBareItems:
      return json_feed(json_list(writer, 500 * 18), json_list("{}", kCraftedBytes));
    case Shape::AtomAuthorsBesideBareEntries:
      return R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>Big</title>)" +
             repeat("<author><name>Writer</name></author>", kCraftedBytes / 6) +
             repeat("<entry/>", kCraftedBytes * 5 / 6) + "</feed>";
  }
  return {};
}

long max_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The work of fetch_custom_feed after the body is in, in a child process:
// answers the child's peak above its state once the body was built, in kB.
long peak_above_body_kb(Shape shape, std::size_t& feed_bytes) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    // A shape that fans out again fails here instead of taking the machine.
    const rlimit cap{rlim_t{4} << 30, rlim_t{4} << 30};
    setrlimit(RLIMIT_AS, &cap);
    std::string body = feed(shape);
    const long before = max_rss_kb();
    const parser::FeedSource source{"Big", "https://example.com/feed", "music", std::nullopt, std::nullopt};
    auto parsed = parser::parse_feed(body, source.url);
    if (!parsed.ok()) _exit(2);
    const std::size_t size = body.size();
    body = std::string();
    parser::FeedData data;
    for (auto& entry : parsed->entries) {
      data.items.push_back(parser::map_entry(entry, source, {}));
      entry = parser::ParsedEntry();
    }
    parsed = parser::ParsedFeed();
    // As the bridge writes a replys value.
    std::string reply = dump_compact_exact(parser::to_json(parser::FeedResponse::ok(std::move(data))));
    benchmark::DoNotOptimize(reply);
    const long after = max_rss_kb();
    const long figures[2] = {after - before, static_cast<long>(size)};
    if (write(out[1], figures, sizeof figures) != sizeof figures) _exit(3);
    _exit(0);
  }
  close(out[1]);
  long figures[2] = {-1, 0};
  const bool read_all = read(out[0], figures, sizeof figures) == sizeof figures;
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  feed_bytes = static_cast<std::size_t>(figures[1]);
  return figures[0];
}

void FeedPeakMemory(benchmark::State& state, Shape shape) {
  long peak_kb = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    peak_kb = peak_above_body_kb(shape, bytes);
    if (peak_kb < 0) return state.SkipWithError("the child failed");
  }
  const double feed_mb = static_cast<double>(bytes) / (1 << 20);
  state.counters["feed_MB"] = feed_mb;
  state.counters["peak_MB_per_feed_MB"] = static_cast<double>(peak_kb) / 1024 / feed_mb;
  state.counters["floor_MB_per_feed_MB"] = 1.0;
  state.counters["goal_MB_per_feed_MB"] = 4.0;
}

BENCHMARK_CAPTURE(FeedPeakMemory, typical, Shape::Typical)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedPeakMemory, typical_oldest_first_past_cap, Shape::TypicalOldestFirstPastCap)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedPeakMemory, dense, Shape::Dense)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedPeakMemory, json_authors_beside_items, Shape::JsonAuthorsBesideItems)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedPeakMemory, json_bare_items, Shape::JsonBareItems)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FeedPeakMemory, atom_authors_beside_bare_entries, Shape::AtomAuthorsBesideBareEntries)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kolvex
