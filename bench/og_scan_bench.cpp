// The page scans and the URL resolver beside their floors, measured in the
// same iterations:
//   OgExtract: extract_from_page over a 300 kB article page (20 kB head with
//              40 meta tags), beside one find of "</head>" and of every
//              "<meta" in the head (the least any scan must read).
//   DecodeEntities: 1 MB of text, a reference every 20 bytes, beside one copy
//              that looks at every "&".
//   ResolveUrl: eight relative references against an article address, beside
//              curl's own URL API resolving the same references.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>

#include "commands/og_metadata/og_metadata.hpp"
#include "support/url.hpp"

namespace kolvex {
namespace {

using Clock = std::chrono::steady_clock;

// The loops append whole chunks, so both sizes are minimums: the head is padded past 20000 bytes
// before it closes, and the 300000 counts the head as well.
std::string article_page() {
  std::string page = "<!doctype html><html><head><title>A &amp; B &#8211; the review</title>";
  for (int i = 0; i < 40; ++i)
    page += "<meta property=\"article:tag\" content=\"tag number " + std::to_string(i) + " &amp; more\">";
  page += "<meta property=\"og:image\" content=\"/images/2024/05/cover.jpg\">";
  page += "<meta name=\"description\" content=\"What the record sounds like, in a few words.\">";
  while (page.size() < 20000) page += "<script>var x = 1;</script>";
  page += "</head><body>";
  while (page.size() < 300000) page += "<p>Paragraph text with <a href=\"/x\">a link</a> and more words.</p>";
  return page + "</body></html>";
}

// The page and its base are built once, outside the loop. Each iteration then times the extraction
// and the floor back to back, so both sums cover the same number of runs under the same
// conditions.
void OgExtract(benchmark::State& state) {
  const std::string page = article_page();
  const Url base = *parse_url("https://example.com/reviews/2024/05/album.html");
  double scan = 0, floor = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto m = og_metadata::extract_from_page(page, base);
    benchmark::DoNotOptimize(m);
    auto t1 = Clock::now();
    std::size_t metas = 0;
    std::string_view text(page);
    // The view ends where "</head>" starts, so no bytes are copied and the body is not searched
    // for metas. Each later search starts one byte after the last hit; starting at the hit itself
    // would find it forever.
    std::string_view head = text.substr(0, text.find("</head>"));
    for (std::size_t p = head.find("<meta"); p != std::string_view::npos; p = head.find("<meta", p + 1))
      ++metas;
    // The count is used nowhere else, so without this the compiler could drop the whole floor
    // loop.
    benchmark::DoNotOptimize(metas);
    auto t2 = Clock::now();
    scan += std::chrono::duration<double>(t1 - t0).count();
    floor += std::chrono::duration<double>(t2 - t1).count();
  }
  // The sums are seconds over all iterations: 0.5 s over 1000 iterations gives 500 us. The ratio
  // below needs no division because both sums cover the same iterations.
  state.counters["scan us"] = scan * 1e6 / state.iterations();
  state.counters["floor us"] = floor * 1e6 / state.iterations();
  state.counters["x floor"] = scan / floor;
}
BENCHMARK(OgExtract);

void DecodeEntities(benchmark::State& state) {
  // Each chunk is 21 bytes with one named and one numeric reference, so both kinds are decoded.
  // The loop stops at the first size of at least 1048576 bytes.
  std::string text;
  while (text.size() < (1u << 20)) text += "Rock &amp; roll &#65;";
  double decode = 0, floor = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto out = og_metadata::decode_html_entities(text);
    benchmark::DoNotOptimize(out);
    auto t1 = Clock::now();
    std::string copy;
    // Reserving the full size keeps reallocation out of the floor, since the copy ends up exactly
    // as long as the text.
    copy.reserve(text.size());
    std::size_t pos = 0;
    // Each step copies up to and including the "&" and resumes behind it. The first finds it at 5,
    // appends the six bytes "Rock &" and continues at 6.
    for (std::size_t hit; (hit = text.find('&', pos)) != std::string::npos; pos = hit + 1)
      copy.append(text, pos, hit + 1 - pos);
    // What follows the last "&" has no further hit to copy it, so the tail is appended here.
    copy.append(text, pos);
    benchmark::DoNotOptimize(copy);
    auto t2 = Clock::now();
    decode += std::chrono::duration<double>(t1 - t0).count();
    floor += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["decode MB/s"] = text.size() * state.iterations() / decode / 1e6;
  state.counters["floor MB/s"] = text.size() * state.iterations() / floor / 1e6;
  state.counters["x floor"] = decode / floor;
}
BENCHMARK(DecodeEntities);

void ResolveUrl(benchmark::State& state) {
  const char* base = "https://example.com/reviews/2024/05/album.html?id=7";
  const char* refs[] = {"/images/cover.jpg",
                        "cover.jpg",
                        "../../x.png",
                        "//cdn.example.net/a.jpg",
                        "?page=2",
                        "#top",
                        "https://other.example.org/p/q",
                        "./a/./b/../c.gif"};
  // Our side parses the base once, outside the timing, while the curl side sets it anew for each
  // reference. The curl figure therefore includes creating the handle and parsing the base.
  const Url parsed = *parse_url(base);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const char* r : refs) {
      // Every entry in the list has to parse against the base, because the result is dereferenced
      // directly.
      auto u = parse_url(r, &parsed);
      benchmark::DoNotOptimize(u->href());
    }
    auto t1 = Clock::now();
    for (const char* r : refs) {
      CURLU* u = curl_url();
      curl_url_set(u, CURLUPART_URL, base, 0);
      curl_url_set(u, CURLUPART_URL, r, 0);
      char* out = nullptr;
      curl_url_get(u, CURLUPART_URL, &out, 0);
      benchmark::DoNotOptimize(out);
      curl_free(out);
      curl_url_cleanup(u);
    }
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    peer += std::chrono::duration<double>(t2 - t1).count();
  }
  // The 8 is the length of the reference list and has to change with it, or the time per reference
  // comes out wrong.
  const double n = 8.0 * state.iterations();
  state.counters["resolve ns"] = ours * 1e9 / n;
  state.counters["curl ns"] = peer * 1e9 / n;
  state.counters["x curl"] = ours / peer;
}
BENCHMARK(ResolveUrl);

}  // namespace
}  // namespace kolvex
