/*
 * Remembers, for each source, when an item was first seen and which date it was given, so that a
 * later fetch cannot move a known item's date forward.
 */
#include "commands/feeds/seen_dates.hpp"

#include <algorithm>

namespace kolvex::feeds {

std::vector<SysTime> SeenDates::settle(const parser::FeedSource& source, std::vector<parser::FeedItem>& items,
                                       SysTime now) {
  std::string key = source.url;
  key += '\0';
  key += source.name;
  std::lock_guard lock(mu_);
  if (!sources_.contains(key) && sources_.size() >= max_sources_) {
    auto oldest = std::min_element(sources_.begin(), sources_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    });
    // The least recently used source makes room; its items count as new if it returns.
    sources_.erase(oldest);
  }
  Source& memory = sources_[key];
  memory.used = ++uses_;
  std::unordered_map<std::string, Seen> seen;
  seen.reserve(items.size());
  std::vector<SysTime> first;
  first.reserve(items.size());
  for (parser::FeedItem& item : items) {
    auto before = memory.items.find(item.id);
    Seen now_seen{std::nullopt, now};
    if (before != memory.items.end()) now_seen.first = before->second.first;
    if (auto own = parse_rfc3339(item.pubDate); own.ok()) {
      // A new item is capped at now, a known one at its earlier date: after 10:00, a claimed 12:00
      // stays 10:00, while 09:00 is accepted.
      const SysTime limit = before == memory.items.end() ? now : before->second.date.value_or(now_seen.first);
      now_seen.date = std::min(*own, limit);
      if (*now_seen.date != *own) item.pubDate = format_rfc3339(*now_seen.date);
    }
    first.push_back(now_seen.first);
    seen.emplace(item.id, now_seen);
  }
  // Items absent from this fetch are forgotten.
  memory.items = std::move(seen);
  return first;
}

SeenDates& seen_dates() {
  static SeenDates memory;
  return memory;
}

}  // namespace kolvex::feeds
