// kolvex_feeddump FILE...: parses each feed file and prints one JSON line per
// file with, per entry, the fields an item takes from it: title, link, date
// and audio enclosure. Used to compare the parser with other parsers.
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>

#include "parser/feed_format.hpp"
#include "parser/mapping.hpp"
#include "support/json.hpp"

int main(int argc, char** argv) try {
  using namespace kolvex;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    OrderedJson line = OrderedJson::object();
    line["file"] = argv[i];
    auto feed = parser::parse_feed(bytes.str());
    line["ok"] = feed.ok();
    if (!feed.ok()) {
      line["error"] = feed.error();
    } else {
      OrderedJson entries = OrderedJson::array();
      for (const auto& e : feed->entries) {
        OrderedJson out = OrderedJson::object();
        out["title"] = e.title ? OrderedJson(*e.title) : OrderedJson(nullptr);
        out["link"] = e.links.empty() ? OrderedJson(nullptr) : OrderedJson(e.links.front().href);
        const auto& date = e.published ? e.published : e.updated;
        out["date"] = date ? OrderedJson(format_rfc3339(*date)) : OrderedJson(nullptr);
        auto enclosure = parser::extract_audio_enclosure(e);
        out["enclosure"] = enclosure ? OrderedJson(enclosure->url) : OrderedJson(nullptr);
        entries.push_back(std::move(out));
      }
      line["entries"] = std::move(entries);
    }
    std::cout << dump_compact(line) << "\n";
  }
  return 0;
} catch (const std::exception& e) {
  std::cerr << "kolvex_feeddump: " << e.what() << "\n";
  return 1;
} catch (...) {
  std::cerr << "kolvex_feeddump: failed\n";
  return 1;
}
