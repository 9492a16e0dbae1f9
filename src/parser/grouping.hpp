// Folding items with similar titles into groups.
#pragma once

#include <cstddef>
#include <span>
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

// One group of group_positions: positions in the list it was given.
struct PositionGroup {
  std::size_t representative = 0;
  std::vector<std::size_t> members;  // ascending
};

// The same groups as group_similar_items, by position, leaving the items
// where they are (a caller that keeps only a page moves only its items).
std::vector<PositionGroup> group_positions(std::span<const FeedItem* const> items);

// Moves the items of `group` out of `items`, where position p is
// items[at(p)], into the representative with its similarItems.
template <class At>
FeedItem take_group(std::vector<FeedItem>& items, const PositionGroup& group, At at) {
  FeedItem representative = std::move(items[at(group.representative)]);
  if (!group.members.empty()) {
    std::vector<FeedItem> members;
    members.reserve(group.members.size());
    for (std::size_t p : group.members) members.push_back(std::move(items[at(p)]));
    representative.similarItems = std::move(members);
  }
  return representative;
}

}  // namespace kolvex::parser
