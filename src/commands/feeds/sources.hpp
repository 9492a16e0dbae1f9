// The built-in feed sources: 30 publications in four categories.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/types.hpp"

namespace kolvex::feeds {

// A new list of the category's sources in table order; empty for anything but
// "tv", "games", "books" and "music" (matched byte for byte).
std::vector<parser::FeedSource> get_category_feeds(std::string_view category);

// Where fetch_feeds takes its rows from: get_category_feeds in the program,
// a table pointing at local servers in tests.
using SourceLookup = std::function<std::vector<parser::FeedSource>(std::string_view category)>;

// The built-in table with each address moved to ORIGIN/<category>/<name>
// (both percent-encoded as one path segment), for tests that serve the
// sources from a local server.
SourceLookup sources_at_origin(std::string origin);

}  // namespace kolvex::feeds
