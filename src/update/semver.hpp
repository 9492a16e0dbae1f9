// Semantic versions (semver 2.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty: a release

  // Precedence as semver 2.0 defines it; build metadata is not kept, so it
  // never takes part.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return std::is_eq(*this <=> other); }

  std::string to_string() const;
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build"; one leading "v" is tolerated. Answers
// nothing for anything else (leading zeros, empty identifiers, overflow).
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace kolvex::update
