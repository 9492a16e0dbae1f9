// JSON types. `Json` keeps object keys in ascending byte order (std::map), the
// canonical form of generic objects; `OrderedJson` keeps insertion order for
// records of a fixed type.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kolvex {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text with no whitespace; invalid UTF-8 in strings is replaced by
// U+FFFD instead of throwing.
inline std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
inline std::string dump_compact(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kolvex
