#include "parser/grouping.hpp"

#include <functional>
#include <unordered_map>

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
  const std::size_t n = items.size();
  std::vector<Key> keys;
  keys.reserve(n);
  for (const auto& item : items) {
    std::string key = normalize_title(item.title);
    const std::size_t hash = std::hash<std::string>{}(key);
    keys.push_back({std::move(key), hash});
  }
  // Ids as small numbers (the first position that carries each), so the
  // quadratic scan compares integers instead of hashing texts.
  std::vector<std::size_t> id_of(n);
  {
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(n);
    for (std::size_t i = 0; i < n; ++i) id_of[i] = first.emplace(items[i].id, i).first->second;
  }
  std::vector<bool> placed(n, false);  // by id number
  std::vector<FeedItem> result;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t id = id_of[i];
    if (placed[id]) continue;
    std::vector<FeedItem> members;
    // Every earlier item is placed already, so scanning from i + 1 is the
    // same as scanning the whole list.
    for (std::size_t j = i + 1; j < n; ++j) {
      if (id_of[j] == id || placed[id_of[j]]) continue;
      if (!similar(keys[i], keys[j])) continue;
      placed[id_of[j]] = true;
      members.push_back(std::move(items[j]));
    }
    FeedItem representative = std::move(items[i]);
    if (!members.empty()) representative.similarItems = std::move(members);
    placed[id] = true;
    result.push_back(std::move(representative));
  }
  return result;
}

}  // namespace kolvex::parser
