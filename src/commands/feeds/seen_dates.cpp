#include "commands/feeds/seen_dates.hpp"

#include <algorithm>

namespace kolvex::feeds {

void SeenDates::settle(const parser::FeedSource& source, std::vector<parser::FeedItem>& items, SysTime now) {
  std::string key = source.url;
  key += '\0';
  key += source.name;
  std::lock_guard lock(mu_);
  if (!sources_.contains(key) && sources_.size() >= max_sources_) {
    auto oldest = std::min_element(sources_.begin(), sources_.end(), [](const auto& a, const auto& b) {
      return a.second.used < b.second.used;
    });
    sources_.erase(oldest);
  }
  Source& memory = sources_[key];
  memory.used = ++uses_;
  std::unordered_map<std::string, SysTime> dates;
  dates.reserve(items.size());
  for (parser::FeedItem& item : items) {
    auto own = parse_rfc3339(item.pubDate);
    if (!own.ok()) continue;
    auto before = memory.dates.find(item.id);
    const SysTime date = std::min(*own, before == memory.dates.end() ? now : before->second);
    if (date != *own) item.pubDate = format_rfc3339(date);
    dates.emplace(item.id, date);
  }
  memory.dates = std::move(dates);
}

SeenDates& seen_dates() {
  static SeenDates memory;
  return memory;
}

}  // namespace kolvex::feeds
