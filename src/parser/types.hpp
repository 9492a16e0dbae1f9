// Values the feed pipeline exchanges with the page: the source description it
// reads, the items it writes and the reply envelope of the feed commands.
// Writers produce compact JSON with keys in declaration order; absent optional
// fields leave no key except in FeedResponse, which writes them as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/arg_decoder.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex::parser {

// How an item's picture is found; absent on a source means Rss.
enum class ImageExtraction { Rss, OgOnly };

const char* image_extraction_text(ImageExtraction value);

struct FeedSource {
  std::string name;
  std::string url;
  std::string category;
  std::optional<ImageExtraction> imageExtraction;
  std::optional<std::vector<std::string>> categoryFilter;
};

struct FeedEnclosure {
  std::string url;
  std::string type;  // lower-cased MIME type, parameters included
  std::optional<std::uint64_t> length;
};

struct FeedItem {
  std::string id;
  std::string title;
  std::string link;
  std::string pubDate;
  std::string content;
  std::string contentSnippet;
  std::string source;
  std::string sourceCategory;
  std::optional<std::string> imageUrl;
  std::optional<ImageExtraction> imageExtraction;
  std::optional<std::string> author;
  std::optional<FeedEnclosure> enclosure;
  std::optional<std::vector<FeedItem>> similarItems;
  std::vector<std::string> categories;
};

struct FeedStats {
  std::uint64_t totalItems = 0;
  std::uint64_t totalGroups = 0;
  std::uint64_t sources = 0;
};

struct PaginationInfo {
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;
  bool hasMore = false;
  std::uint64_t total = 0;
};

struct FeedData {
  std::string category;
  std::vector<FeedItem> items;
  std::vector<std::string> sources;
  std::string fetchedAt;
  FeedStats stats;
  PaginationInfo pagination;
  std::uint64_t pendingCount = 0;
};

struct FeedResponse {
  bool success = false;
  std::optional<FeedData> data;
  std::optional<std::string> error;

  static FeedResponse ok(FeedData data) { return {true, std::move(data), std::nullopt}; }
  static FeedResponse failed(std::string error) { return {false, std::nullopt, std::move(error)}; }
};

OrderedJson to_json(const FeedEnclosure& value);
OrderedJson to_json(const FeedItem& value);
OrderedJson to_json(const FeedStats& value);
OrderedJson to_json(const PaginationInfo& value);
OrderedJson to_json(const FeedData& value);
OrderedJson to_json(const FeedResponse& value);
// Moves the texts out of `value` as it goes: a large reply is never held
// twice, once as items and once as JSON.
OrderedJson to_json(FeedResponse&& value);

// The compact text of a written value.
template <class T>
std::string to_json_text(const T& value) {
  return dump_compact(to_json(value));
}

}  // namespace kolvex::parser

namespace kolvex {

// Reads "rss" / "og-only", or the one-key object form {"rss":null}.
template <>
struct ArgDecoder<parser::ImageExtraction> {
  static Result<parser::ImageExtraction> decode(const Json& v);
};

// Reads a source from an object (unknown keys ignored) or from an array of
// three to five positional elements.
template <>
struct ArgDecoder<parser::FeedSource> {
  static Result<parser::FeedSource> decode(const Json& v);
};

}  // namespace kolvex
