#include "parser/grouping.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>

#include "parser/unicode.hpp"

namespace kolvex::parser {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Keys longer than this also match a key they contain or that contains them.
constexpr std::size_t kShortKey = 20;

// Which byte values (folded to 64) a key holds: a key can only contain keys
// whose bytes it holds too, so most pairs fail on one AND.
std::uint64_t byte_mask(std::string_view key) {
  std::uint64_t mask = 0;
  for (unsigned char c : key) mask |= std::uint64_t{1} << (c & 63u);
  return mask;
}

// Whether the longer key of two long keys of different length holds the
// shorter one.
bool contains_either(std::string_view a, std::uint64_t mask_a, std::string_view b, std::uint64_t mask_b) {
  if (a.size() < b.size()) {
    std::swap(a, b);
    std::swap(mask_a, mask_b);
  }
  return (mask_b & ~mask_a) == 0 && a.find(b) != std::string_view::npos;
}

}  // namespace

std::string normalize_title(std::string_view title) {
  const std::string lowered = full_lower(title);
  std::string key;
  key.reserve(lowered.size());
  std::size_t i = 0;
  while (i < lowered.size()) {
    const std::size_t start = i;
    const std::uint32_t cp = next_code_point(lowered, i);
    if (is_alphanumeric(cp)) key.append(lowered, start, i - start);
  }
  return key;
}

// The rule compares each representative with every later item; here the
// later items that can match are found directly: those with an equal key
// through a chain per key, and for long keys the long keys still unplaced
// whose length differs (two different keys of one length never contain each
// other), tried with a byte mask before a substring search. Candidates are
// taken in list order, so the groups are those of the plain scan.
std::vector<PositionGroup> group_positions(std::span<const FeedItem* const> items) {
  const std::size_t n = items.size();
  std::vector<std::string> keys;
  keys.reserve(n);
  for (const FeedItem* item : items) keys.push_back(normalize_title(item->title));

  // Ids as small numbers (the first position that carries each).
  std::vector<std::size_t> id_of(n);
  {
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(n);
    for (std::size_t i = 0; i < n; ++i) id_of[i] = first.emplace(items[i]->id, i).first->second;
  }
  // The next position with the same key.
  std::vector<std::size_t> next_equal(n, kNone);
  {
    std::unordered_map<std::string_view, std::size_t> later;
    later.reserve(n);
    for (std::size_t i = n; i-- > 0;) {
      auto [it, fresh] = later.try_emplace(keys[i], i);
      if (!fresh) {
        next_equal[i] = it->second;
        it->second = i;
      }
    }
  }
  std::vector<std::uint64_t> masks(n, 0);
  // Long keys not yet placed, by key length, each list in list order. Placed
  // ones leave a list when it is next walked.
  std::map<std::size_t, std::vector<std::size_t>> open_long;
  for (std::size_t i = 0; i < n; ++i) {
    if (keys[i].size() <= kShortKey) continue;
    masks[i] = byte_mask(keys[i]);
    open_long[keys[i].size()].push_back(i);
  }

  std::vector<bool> placed(n, false);  // by id number
  std::vector<std::size_t> equal, contained;
  std::vector<PositionGroup> groups;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t id = id_of[i];
    if (placed[id]) continue;
    equal.clear();
    contained.clear();
    for (std::size_t j = next_equal[i]; j != kNone; j = next_equal[j])
      if (!placed[id_of[j]]) equal.push_back(j);
    if (keys[i].size() > kShortKey) {
      for (auto it = open_long.begin(); it != open_long.end();) {
        if (it->first == keys[i].size()) {
          ++it;
          continue;
        }
        // Every earlier item is placed already: what stays open lies after i.
        std::vector<std::size_t>& open = it->second;
        std::erase_if(open, [&](std::size_t j) { return j <= i || placed[id_of[j]]; });
        if (open.empty()) {
          it = open_long.erase(it);
          continue;
        }
        for (std::size_t j : open)
          if (contains_either(keys[i], masks[i], keys[j], masks[j])) contained.push_back(j);
        ++it;
      }
      std::sort(contained.begin(), contained.end());
    }
    PositionGroup group{i, {}};
    auto take = [&](std::size_t j) {
      if (id_of[j] == id || placed[id_of[j]]) return;
      placed[id_of[j]] = true;
      group.members.push_back(j);
    };
    // Both lists ascend; merged, they give the scan's order.
    std::size_t a = 0, b = 0;
    while (a < equal.size() || b < contained.size()) {
      if (b == contained.size() || (a < equal.size() && equal[a] < contained[b]))
        take(equal[a++]);
      else
        take(contained[b++]);
    }
    placed[id] = true;
    groups.push_back(std::move(group));
  }
  return groups;
}

std::vector<FeedItem> group_similar_items(std::vector<FeedItem> items) {
  std::vector<const FeedItem*> view;
  view.reserve(items.size());
  for (const auto& item : items) view.push_back(&item);
  const std::vector<PositionGroup> groups = group_positions(view);
  std::vector<FeedItem> result;
  result.reserve(groups.size());
  for (const auto& g : groups) result.push_back(take_group(items, g, [](std::size_t i) { return i; }));
  return result;
}

}  // namespace kolvex::parser
