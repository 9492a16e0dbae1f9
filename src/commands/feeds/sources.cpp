/*
 * Turns one category name into a list of feed sources, built from a fixed table compiled into the
 * program. The lookup copies the matching rows into new values on each call and adds the few
 * settings that belong to a single outlet. A second lookup wraps the first and swaps just the
 * addresses, so code that takes a SourceLookup meets the same names, order and settings from
 * either one.
 */
#include "commands/feeds/sources.hpp"

#include <cctype>

#include "support/text.hpp"

namespace kolvex::feeds {
namespace {

using parser::FeedSource;
using parser::ImageExtraction;

// Holds bare pointers to string literals, which live as long as the program, so the table can be
// constexpr and nothing owns or frees them.
struct Row {
  const char* category;
  const char* name;
  const char* url;
};

// Public feed addresses as published by each outlet; they change from time to
// time and are not checked at build time.
constexpr Row kRows[] = {
    {"tv", "Deadline", "https://deadline.com/feed/"},
    {"tv", "TVLine", "https://tvline.com/feed/"},
    {"tv", "ScreenRant", "https://screenrant.com/feed/"},
    {"tv", "The Wrap", "https://www.thewrap.com/feed/"},
    {"tv", "Variety TV", "https://variety.com/v/tv/feed/"},
    {"games", "Kotaku", "https://kotaku.com/rss"},
    {"games", "IGN", "https://feeds.feedburner.com/ign/all"},
    {"games", "PC Gamer", "https://www.pcgamer.com/rss/"},
    {"games", "Polygon", "https://www.polygon.com/rss/index.xml"},
    {"games", "Rock Paper Shotgun", "https://www.rockpapershotgun.com/feed"},
    {"books", "Book Riot", "https://bookriot.com/feed/"},
    {"books", "Lit Hub", "https://lithub.com/feed/"},
    {"books", "Electric Literature", "https://electricliterature.com/feed/"},
    {"books", "The Paris Review", "https://www.theparisreview.org/blog/feed/"},
    {"books", "Publishers Weekly", "https://www.publishersweekly.com/pw/feeds/recent/index.xml"},
    {"books", "NPR Books", "https://feeds.npr.org/1032/rss.xml"},
    {"music", "Pitchfork", "https://pitchfork.com/feed/feed-news/rss"},
    {"music", "Stereogum", "https://www.stereogum.com/feed/"},
    {"music", "BrooklynVegan", "https://www.brooklynvegan.com/feed/"},
    {"music", "Billboard", "https://www.billboard.com/feed/"},
    {"music", "Rolling Stone", "https://www.rollingstone.com/music/feed/"},
    {"music", "The Quietus", "https://thequietus.com/feed"},
    {"music", "The Line of Best Fit", "https://www.thelineofbestfit.com/feeds/all"},
    {"music", "Loud And Quiet", "https://www.loudandquiet.com/feed/"},
    {"music", "Gorilla vs. Bear", "https://www.gorillavsbear.net/feed/"},
    {"music", "The Wire", "https://www.thewire.co.uk/rss"},
    {"music", "Fact Magazine", "https://www.factmag.com/feed/"},
    {"music", "musicOMH", "https://www.musicomh.com/feed"},
    {"music", "It's All Indie", "https://itsallindie.com/feed/"},
    {"music", "Far Out Magazine", "https://faroutmagazine.co.uk/feed/"},
};

}  // namespace

std::vector<FeedSource> get_category_feeds(std::string_view category) {
  std::vector<FeedSource> out;
  for (const Row& row : kRows) {
    // Compares the text and not the pointers, because `category` is a string_view.
    if (category != row.category) continue;
    FeedSource source{row.name, row.url, row.category, std::nullopt, std::nullopt};
    const std::string_view name = row.name;
    // These settings hang on the exact name in the table: a row renamed there without the same
    // change here loses its setting with no error.
    if (name == "Billboard") source.imageExtraction = ImageExtraction::OgOnly;
    if (name == "Far Out Magazine") source.categoryFilter = std::vector<std::string>{"Music", "Music News"};
    out.push_back(std::move(source));
  }
  return out;
}

SourceLookup sources_at_origin(std::string origin) {
  // The returned function owns its copy of the origin, so it may outlive the caller's string.
  return [origin = std::move(origin)](std::string_view category) {
    auto sources = get_category_feeds(category);
    for (auto& source : sources) {
      // The address is replaced after the settings were chosen by name, so they stay in place.
      // "Gorilla vs. Bear" ends up at ORIGIN/music/Gorilla%20vs.%20Bear. The slash is added here,
      // so the origin comes without one at its end.
      source.url = origin + "/" + percent_encode_unreserved(source.category) + "/" + percent_encode_unreserved(source.name);
    }
    return sources;
  };
}

}  // namespace kolvex::feeds
