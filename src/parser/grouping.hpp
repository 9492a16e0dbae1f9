// Folding items with similar titles into groups.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parser/types.hpp"

namespace kolvex::parser {

// The comparison key of a title: full lower-case, then only the characters
// that are Alphabetic or numeric (Nd, Nl, No).
std::string normalize_title(std::string_view title);

// Groups a list sorted newest first. Each item not yet placed represents a
// group of the later items whose keys equal its key, or, when both keys are
// longer than 20 bytes, contain one another. Items whose id is already placed
// (exact duplicates among them) are dropped. Representatives keep list order;
// members go to their similarItems, newest first.
std::vector<FeedItem> group_similar_items(std::vector<FeedItem> items);

}  // namespace kolvex::parser
