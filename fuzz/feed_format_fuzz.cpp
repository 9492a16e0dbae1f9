// Fuzzes the feed-format layer and the item mapping: any bytes either parse
// or fail with a text, every delivered text is valid UTF-8 and mapping an
// entry never fails.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parser/feed_format.hpp"
#include "parser/mapping.hpp"
#include "support/json.hpp"

namespace {

using namespace kolvex;

void require_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();  // throws on invalid UTF-8
  } catch (...) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto feed = parser::parse_feed(bytes, "https://example.com/feed/");
  if (!feed.ok()) {
    if (!feed.error().starts_with("unable to parse feed: ")) std::abort();
    return 0;
  }
  const parser::FeedSource source{"S", "https://example.com/feed/", "music", std::nullopt, std::nullopt};
  const parser::Instant now{};
  for (const auto& entry : feed->entries) {
    const parser::FeedItem item = parser::map_entry(entry, source, now);
    require_utf8(item.title);
    require_utf8(item.link);
    require_utf8(item.content);
    require_utf8(item.contentSnippet);
    for (const auto& c : item.categories) require_utf8(c);
    if (item.author) require_utf8(*item.author);
    (void)to_json_text(item);
  }
  (void)parser::create_snippet(bytes, 200);
  (void)parser::extract_image_from_html(bytes);
  return 0;
}
