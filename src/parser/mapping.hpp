// From parsed entries to FeedItems: the snippet, the stable id, the picture,
// the audio enclosure and the category filter. Plain functions, no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/feed_format.hpp"
#include "parser/types.hpp"

namespace kolvex::parser {

// Plain-text excerpt: tags dropped (an unclosed "<" drops the rest), white
// space collapsed to single spaces, at most `max_chars` characters; a cut
// text ends at its last space within the limit and gets "...".
std::string create_snippet(std::string_view text, std::size_t max_chars);

// SipHash-1-3 of link ‖ title ‖ pub_date ‖ 0xFF, hex without leading zeros.
std::string generate_item_id(std::string_view link, std::string_view title, std::string_view pub_date);

// The picture among the entry's media objects.
std::optional<std::string> extract_image_url(const ParsedEntry& entry);

// The picture of an HTML text: the first <img> tag's lazy-load or src
// attribute, else the first absolute address before an image extension.
std::optional<std::string> extract_image_from_html(std::string_view html);

// The first audio file among the media content items, else among the links
// whose rel is "enclosure".
std::optional<FeedEnclosure> extract_audio_enclosure(const ParsedEntry& entry);

// One FeedItem of `source`. `undated_time` (the feed's own date, else the
// fetch time) stands in for a missing date; the id of such an entry hashes
// its link, title and guid (or content) instead, so it is stable. The texts
// move out of `entry`.
FeedItem map_entry(ParsedEntry entry, const FeedSource& source, Instant undated_time);

// Keeps the items carrying one of the filter's categories (full lower-case
// comparison). An absent or empty filter keeps everything.
std::vector<FeedItem> apply_category_filter(std::vector<FeedItem> items,
                                            const std::optional<std::vector<std::string>>& filter);

}  // namespace kolvex::parser
