// URLs as browsers read them: parsing, resolution of relative references
// against a base and serialisation follow the WHATWG URL Standard (special
// schemes, opaque paths, IPv4/IPv6 hosts, international domain names), so the
// core writes the same addresses as the page's own `new URL()`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace kolvex {

struct Url {
  std::string scheme;  // lower case, without the colon
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised: domain, IPv4, [IPv6], opaque or empty
  std::optional<std::uint16_t> port;  // absent when the scheme's default
  std::vector<std::string> path;      // segments, unless opaque
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The normalised written form ("href").
  std::string href() const;
};

// Parses `raw`, relative to `base` when given. The error text says what is
// wrong ("relative URL without a base", "invalid port number", ...).
Result<Url> parse_url(std::string_view raw, const Url* base = nullptr);

// `reference` resolved against the absolute URL `base`, in normalised form.
Result<std::string> resolve_url(std::string_view reference, std::string_view base);

// "%" and two hex digits become that byte; anything else stays as written.
std::string percent_decode(std::string_view s);

// scheme://host[:port]/path of an absolute URL, without user-info, query and
// fragment, for log lines. Text that is no URL becomes "<invalid URL>".
std::string redact_url(std::string_view text);

}  // namespace kolvex
