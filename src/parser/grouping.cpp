#include "parser/grouping.hpp"

#include <functional>
#include <unordered_set>

#include "parser/unicode.hpp"

namespace kolvex::parser {
namespace {

struct Key {
  std::string text;
  std::size_t hash;
};

bool similar(const Key& a, const Key& b) {
  if (a.hash == b.hash && a.text == b.text) return true;
  if (a.text.size() <= 20 || b.text.size() <= 20) return false;
  return a.text.size() >= b.text.size() ? a.text.find(b.text) != std::string::npos
                                        : b.text.find(a.text) != std::string::npos;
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

std::vector<FeedItem> group_similar_items(std::vector<FeedItem> items) {
  std::vector<Key> keys;
  keys.reserve(items.size());
  for (const auto& item : items) {
    std::string key = normalize_title(item.title);
    const std::size_t hash = std::hash<std::string>{}(key);
    keys.push_back({std::move(key), hash});
  }
  std::unordered_set<std::string> placed;
  std::vector<bool> taken(items.size(), false);  // position already placed
  std::vector<FeedItem> result;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (taken[i] || placed.count(items[i].id)) continue;
    const std::string& id = items[i].id;
    std::vector<FeedItem> members;
    // Every earlier item is placed already, so scanning from i + 1 is the
    // same as scanning the whole list.
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      if (taken[j] || items[j].id == id || placed.count(items[j].id)) continue;
      if (!similar(keys[i], keys[j])) continue;
      taken[j] = true;
      placed.insert(items[j].id);
      members.push_back(std::move(items[j]));
    }
    FeedItem representative = std::move(items[i]);
    if (!members.empty()) representative.similarItems = std::move(members);
    placed.insert(representative.id);
    result.push_back(std::move(representative));
  }
  return result;
}

}  // namespace kolvex::parser
