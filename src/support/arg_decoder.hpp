// Decoding of one JSON argument value into a typed one. A command's binder
// (lib/command.hpp) decodes each argument with ArgDecoder<T>; the error text
// is the decoder's own and is wrapped into the invalid-arguments rejection.
// Specialise for structured arguments (FeedSource, AudioTrack).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace kolvex {

template <class T>
struct ArgDecoder;

// The value's type as the rejection texts name it ("string \"x\"", "integer `5`", "map").
std::string json_type_name(const Json& v);

template <>
struct ArgDecoder<std::string> {
  static Result<std::string> decode(const Json& v) {
    if (!v.is_string()) return fail("invalid type: " + json_type_name(v) + ", expected a string");
    return v.get<std::string>();
  }
};

template <>
struct ArgDecoder<bool> {
  static Result<bool> decode(const Json& v) {
    if (!v.is_boolean()) return fail("invalid type: " + json_type_name(v) + ", expected a boolean");
    return v.get<bool>();
  }
};

// Non-negative integer (a count, an offset).
template <>
struct ArgDecoder<std::uint64_t> {
  static Result<std::uint64_t> decode(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return fail("invalid type: " + json_type_name(v) + ", expected a non-negative integer");
  }
};

template <>
struct ArgDecoder<double> {
  static Result<double> decode(const Json& v) {
    if (!v.is_number()) return fail("invalid type: " + json_type_name(v) + ", expected a number");
    return v.get<double>();
  }
};

template <>
struct ArgDecoder<std::vector<std::string>> {
  static Result<std::vector<std::string>> decode(const Json& v) {
    if (!v.is_array()) return fail("invalid type: " + json_type_name(v) + ", expected a sequence");
    std::vector<std::string> out;
    for (const auto& e : v) {
      if (!e.is_string()) return fail("invalid type: " + json_type_name(e) + ", expected a string");
      out.push_back(e.get<std::string>());
    }
    return out;
  }
};

// Any JSON value, unchanged.
template <>
struct ArgDecoder<Json> {
  static Result<Json> decode(const Json& v) { return v; }
};

}  // namespace kolvex
