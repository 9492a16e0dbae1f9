// The syndication-feed parser: RSS 0.9x/1.0/2.0, Atom and JSON Feed read into
// one entry shape. It finds the format and the character encoding from the
// bytes alone and is lenient where real feeds are sloppy (undeclared
// entities, bare "&", wrong charset labels, odd dates). Every text it delivers
// is valid UTF-8, trimmed of surrounding white space. Pure functions; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "parser/dates.hpp"
#include "support/result.hpp"

namespace kolvex::parser {

struct ParsedLink {
  std::string href;
  std::optional<std::string> rel;  // as written
  std::optional<std::string> mime;
  std::optional<std::uint64_t> length;
};

struct MediaContent {
  std::optional<std::string> url;   // absolute, normalised written form
  std::optional<std::string> mime;  // "type/subtype[;params]", case kept
  std::optional<std::uint64_t> size;
};

struct MediaObject {
  std::vector<MediaContent> content;
  std::vector<std::string> thumbnails;  // as the feed wrote them
};

struct ParsedEntry {
  std::optional<std::string> title;
  std::vector<ParsedLink> links;  // document order
  std::optional<Instant> published;
  std::optional<Instant> updated;
  std::optional<std::string> content_body;  // absent when empty or given by reference only
  std::optional<std::string> summary;
  std::vector<std::string> authors;     // names, empty ones dropped
  std::vector<std::string> categories;  // terms, empty ones dropped
  std::optional<std::string> guid;      // RSS guid, Atom id or JSON Feed id, as written
  // Each media group is one object, in document order; the entry's loose media
  // elements, its RSS enclosures and its itunes:image form one more object
  // after them.
  std::vector<MediaObject> media;
};

enum class FeedFormat { Rss, Atom, JsonFeed };

// A feed yields at most its kMaxFeedEntries newest entries, in document
// order, and an entry at most kMaxEntryAuthors authors (a feed's own
// authors, which stand in for an entry's missing ones, are capped alike). An
// entry is as new as its published date, else its updated date; one without
// either is dated when its feed is read, so it counts as newer than any
// dated one. Of entries equally new the first ones are kept. An entry costs
// far more memory than the few bytes a bare one takes to write, so without a
// cap a small document could grow into gigabytes; entries are chosen as they
// are read, and no more than the cap are held. The entries not kept must
// still be well formed: a document that cannot be read whole is an error.
inline constexpr std::size_t kMaxFeedEntries = 2000;
inline constexpr std::size_t kMaxEntryAuthors = 16;

struct ParsedFeed {
  FeedFormat format = FeedFormat::Rss;
  std::optional<std::string> title;
  std::optional<Instant> updated;    // the feed's own date, when it gives one
  std::vector<ParsedEntry> entries;  // document order
};

// Parses a feed document. `base_url` (the address it was fetched from)
// resolves relative media addresses; without it they are dropped.
// Errors read "unable to parse feed: ..." and say what was wrong. A document
// the XML parser cannot read whole is an error, never a shorter feed. Once
// `stop` is requested the work ends early with kParseStopped.
Result<ParsedFeed> parse_feed(std::string_view bytes, std::string_view base_url = {},
                              const std::stop_token& stop = {});

inline constexpr std::string_view kParseStopped = "unable to parse feed: stopped";

}  // namespace kolvex::parser
