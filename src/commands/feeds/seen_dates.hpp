// The date an item is sorted and paged by, and the moment it was first seen.
// A feed's own date can lie in the future (a wrong time zone, a scheduled
// post), and an undated entry is dated with the feed's build date or the time
// of reading, which moves on every fetch. Either would reorder the pages
// between calls and defeat the anchor, so each item is given the earlier of
// its own date and the moment the core first saw it, remembered per source
// for as long as the process runs. That moment also tells which items arrived
// after a page 0, whatever their own date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "parser/types.hpp"
#include "support/time.hpp"

namespace kolvex::feeds {

class SeenDates {
 public:
  // The sources remembered at once; the least recently fetched goes first.
  static constexpr std::size_t kMaxSources = 256;

  explicit SeenDates(std::size_t max_sources = kMaxSources) : max_sources_(max_sources) {}

  // Sets each item's pubDate to the earlier of its own date and the date it
  // was given when first seen; an item not seen before gets the earlier of its
  // own date and `now`. Answers, item by item, the moment each was first seen
  // (`now` for a new one). The source then remembers exactly these items, so
  // its memory holds no more than one fetch's items (the parser's entry cap).
  // An item seen again after it left the feed counts as new. A pubDate that
  // does not parse is left alone. Any thread; takes an internal lock.
  std::vector<SysTime> settle(const parser::FeedSource& source, std::vector<parser::FeedItem>& items,
                              SysTime now);

 private:
  struct Seen {
    std::optional<SysTime> date;  // the date it was given; none while its own does not parse
    SysTime first;                // when it was first seen
  };
  struct Source {
    std::unordered_map<std::string, Seen> items;  // by item id
    std::uint64_t used = 0;
  };

  std::mutex mu_;
  std::unordered_map<std::string, Source> sources_;  // by url and name
  std::uint64_t uses_ = 0;
  std::size_t max_sources_;
};

// The process's memory, shared by fetch_feeds and fetch_custom_feed.
SeenDates& seen_dates();

}  // namespace kolvex::feeds
