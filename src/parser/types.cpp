/*
 * Converts feed replies to ordered JSON and command arguments to source descriptions. Writing runs
 * through private templates, from response to data to item, and the constness of the argument
 * decides whether texts are copied or moved, so one body serves both the const and the rvalue
 * overload. Output keys appear in the order of the assignments, so reordering those lines changes
 * the reply text. Reading starts in the two ArgDecoder specialisations, which check the outer
 * shape and pass single values to slot-numbered helpers; the first failure ends the decode and is
 * returned instead of a partly filled source.
 */
#include "parser/types.hpp"

#include <array>
#include <type_traits>

namespace kolvex::parser {

const char* image_extraction_text(ImageExtraction value) {
  // These two texts are also the ones image_extraction_from_name accepts, so a change here needs
  // the same change there.
  return value == ImageExtraction::OgOnly ? "og-only" : "rss";
}

OrderedJson to_json(const FeedEnclosure& value) {
  OrderedJson out = OrderedJson::object();
  out["url"] = value.url;
  out["type"] = value.type;
  // Tests presence, not value: a length of 0 is still written.
  if (value.length) out["length"] = *value.length;
  return out;
}

namespace {

// Texts of a value that is being consumed move into the JSON; those of a
// value that stays are copied.
template <class Owner, class Field>
decltype(auto) pass(Field& field) {
  // Owner is the type of the enclosing struct, not of the field. `const FeedItem` yields a const
  // reference and the assignment copies; plain `FeedItem` yields an rvalue and the assignment
  // moves. The decltype(auto) return keeps either one a reference, so no temporary is made.
  if constexpr (std::is_const_v<Owner>)
    return static_cast<const Field&>(field);
  else
    return std::move(field);
}

// With a non-const Item the call leaves `value` with moved-from texts, so the caller must not read
// them afterwards.
template <class Item>
OrderedJson item_json(Item& value) {
  // The count below is the eight unconditional keys plus one for each optional key that will be
  // written. An item with an imageUrl and three categories reserves 8 + 1 + 1 = 10, because the
  // categories share one key. A new key needs its own term.
  OrderedJson out = OrderedJson::object();
  // Room for exactly its keys: a long reply holds many items.
  out.get_ref<OrderedJson::object_t&>().reserve(
      8 + value.imageUrl.has_value() + value.imageExtraction.has_value() + value.author.has_value() +
      value.enclosure.has_value() + value.similarItems.has_value() + !value.categories.empty());
  out["id"] = pass<Item>(value.id);
  out["title"] = pass<Item>(value.title);
  out["link"] = pass<Item>(value.link);
  out["pubDate"] = pass<Item>(value.pubDate);
  out["content"] = pass<Item>(value.content);
  out["contentSnippet"] = pass<Item>(value.contentSnippet);
  // Source and category names are copied in both modes.
  out["source"] = value.source;
  out["sourceCategory"] = value.sourceCategory;
  if (value.imageUrl) out["imageUrl"] = pass<Item>(*value.imageUrl);
  if (value.imageExtraction) out["imageExtraction"] = image_extraction_text(*value.imageExtraction);
  if (value.author) out["author"] = pass<Item>(*value.author);
  if (value.enclosure) out["enclosure"] = to_json(*value.enclosure);
  if (value.similarItems) {
    OrderedJson similar = OrderedJson::array();
    // The recursion keeps the constness, so consuming an item also consumes its similar items. A
    // present but empty list is written as [], while an absent one leaves no key.
    for (auto& item : *value.similarItems) similar.push_back(item_json<Item>(item));
    out["similarItems"] = std::move(similar);
  }
  if (!value.categories.empty()) out["categories"] = pass<Item>(value.categories);
  return out;
}

// Only the items are consumed when Data is non-const; the category, sources and time are copied in
// both modes.
template <class Data>
OrderedJson data_json(Data& value) {
  using Item = std::conditional_t<std::is_const_v<Data>, const FeedItem, FeedItem>;
  OrderedJson out = OrderedJson::object();
  out["category"] = value.category;
  OrderedJson items = OrderedJson::array();
  items.get_ref<OrderedJson::array_t&>().reserve(value.items.size());
  for (auto& item : value.items) {
    // The JSON has to be built before the item is reset below, since the reset discards whatever
    // was not moved.
    items.push_back(item_json<Item>(item));
    // A consumed item is released at once, so items and JSON never both exist whole.
    if constexpr (!std::is_const_v<Data>) item = FeedItem();
  }
  out["items"] = std::move(items);
  out["sources"] = OrderedJson(value.sources);
  out["fetchedAt"] = value.fetchedAt;
  out["stats"] = to_json(value.stats);
  out["pagination"] = to_json(value.pagination);
  out["pendingCount"] = value.pendingCount;
  return out;
}

template <class Response>
OrderedJson response_json(Response& value) {
  OrderedJson out = OrderedJson::object();
  out["success"] = value.success;
  // Dereferencing the optional passes the constness on: a const response gives const data and
  // copies, a mutable one is emptied. Both arms must be OrderedJson for the conditional to
  // compile.
  out["data"] = value.data ? data_json(*value.data) : OrderedJson(nullptr);
  out["error"] = value.error ? OrderedJson(*value.error) : OrderedJson(nullptr);
  return out;
}

}  // namespace

OrderedJson to_json(const FeedItem& value) { return item_json(value); }

OrderedJson to_json(const FeedStats& value) {
  OrderedJson out = OrderedJson::object();
  out["totalItems"] = value.totalItems;
  out["totalGroups"] = value.totalGroups;
  out["sources"] = value.sources;
  return out;
}

OrderedJson to_json(const PaginationInfo& value) {
  OrderedJson out = OrderedJson::object();
  out["offset"] = value.offset;
  out["limit"] = value.limit;
  out["hasMore"] = value.hasMore;
  out["total"] = value.total;
  return out;
}

OrderedJson to_json(const FeedData& value) { return data_json(value); }

OrderedJson to_json(const FeedResponse& value) { return response_json(value); }

// A named rvalue reference is an lvalue, so Response is deduced as plain FeedResponse and the
// moving path is taken. Afterwards the caller's item list keeps its length, but its entries are
// blank.
OrderedJson to_json(FeedResponse&& value) { return response_json(value); }

}  // namespace kolvex::parser

namespace kolvex {
namespace {

using parser::FeedSource;
using parser::ImageExtraction;

// The match is exact and case-sensitive: "RSS" is an unknown variant.
Result<ImageExtraction> image_extraction_from_name(const std::string& name) {
  if (name == "rss") return ImageExtraction::Rss;
  if (name == "og-only") return ImageExtraction::OgOnly;
  return fail("unknown variant `" + name + "`, expected `rss` or `og-only`");
}

// Null is a success holding no value, which is distinct from a failed decode.
Result<std::optional<ImageExtraction>> optional_policy(const Json& v) {
  if (v.is_null()) return std::optional<ImageExtraction>{};
  auto decoded = ArgDecoder<ImageExtraction>::decode(v);
  if (!decoded.ok()) return std::move(decoded).take_error();
  return std::optional<ImageExtraction>(*decoded);
}

Result<std::optional<std::vector<std::string>>> optional_filter(const Json& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>{};
  auto decoded = ArgDecoder<std::vector<std::string>>::decode(v);
  if (!decoded.ok()) return std::move(decoded).take_error();
  return std::optional<std::vector<std::string>>(std::move(decoded).value());
}

// One field of the source; `slot` is 0..4 in declaration order.
Result<void> read_field(FeedSource& out, int slot, const Json& v) {
  if (slot < 3) {
    auto text = ArgDecoder<std::string>::decode(v);
    if (!text.ok()) return std::move(text).take_error();
    // The order must follow the first three entries of kFieldNames, since the slot number indexes
    // both.
    std::string* target[] = {&out.name, &out.url, &out.category};
    *target[slot] = std::move(text).value();
    return {};
  }
  if (slot == 3) {
    auto policy = optional_policy(v);
    if (!policy.ok()) return std::move(policy).take_error();
    out.imageExtraction = *policy;
    return {};
  }
  // Slot 4 ends up here without a check of its own; both callers keep the slot below 5.
  auto filter = optional_filter(v);
  if (!filter.ok()) return std::move(filter).take_error();
  out.categoryFilter = std::move(filter).value();
  return {};
}

// The index is the slot number given to read_field and also the position in the array form: slot 3
// is imageExtraction in both.
constexpr std::array<const char*, 5> kFieldNames = {"name", "url", "category", "imageExtraction",
                                                    "categoryFilter"};

}  // namespace

Result<ImageExtraction> ArgDecoder<ImageExtraction>::decode(const Json& v) {
  if (v.is_string()) return image_extraction_from_name(v.get<std::string>());
  if (v.is_object()) {
    // This check also guards the begin() calls below, which would have no element to read for {}.
    if (v.size() != 1)
      return fail("invalid length " + std::to_string(v.size()) + ", expected map with a single key");
    // The key is judged before its value, so {"foo":1} reports the unknown variant and not the
    // wrong value type.
    auto variant = image_extraction_from_name(v.begin().key());
    if (!variant.ok()) return variant;
    if (!v.begin().value().is_null())
      return fail("invalid type: " + json_type_name(v.begin().value()) + ", expected unit variant");
    return variant;
  }
  return fail("invalid type: " + json_type_name(v) + ", expected string or map");
}

Result<FeedSource> ArgDecoder<FeedSource>::decode(const Json& v) {
  FeedSource out;
  if (v.is_object()) {
    // Type errors of present fields come before missing-field errors, each in
    // declaration order.
    bool present[5] = {};
    for (int slot = 0; slot < 5; ++slot) {
      auto it = v.find(kFieldNames[slot]);
      // Only an absent key is skipped. A key holding null counts as present and goes to
      // read_field, where just the two optional slots accept null themselves.
      if (it == v.end()) continue;
      present[slot] = true;
      // For {"imageExtraction":5} this reports the invalid type, although `name` is missing too.
      auto read = read_field(out, slot, *it);
      if (!read.ok()) return std::move(read).take_error();
    }
    // Slots 3 and 4 are not checked; when absent they keep their empty optionals.
    for (int slot = 0; slot < 3; ++slot) {
      if (!present[slot]) return fail(std::string("missing field `") + kFieldNames[slot] + "`");
    }
    return out;
  }
  if (v.is_array()) {
    // Three elements cover the required texts, so ["n","u","c"] leaves both optional fields empty.
    if (v.size() < 3)
      return fail("invalid length " + std::to_string(v.size()) +
                  ", expected struct FeedSource with 5 elements");
    if (v.size() > 5)
      return fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    for (std::size_t slot = 0; slot < v.size(); ++slot) {
      auto read = read_field(out, static_cast<int>(slot), v[slot]);
      if (!read.ok()) return std::move(read).take_error();
    }
    return out;
  }
  return fail("invalid type: " + json_type_name(v) + ", expected struct FeedSource");
}

}  // namespace kolvex
