// Which addresses the page may open outside the program or fetch through the
// shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kolvex {

// The open rule: mailto:, tel:, http:// or https:// followed by a word
// character and at least one more character.
bool open_rule_allows(std::string_view url);

// One entry of the HTTP allow-list: scheme, host (a leading "*." stands for
// any sub-domain) and port (0: the scheme's default); every path is allowed.
struct UrlPattern {
  std::string scheme;
  std::string host;
  int port = 0;
};

// Parses "https://*.example.com/*" or "http://localhost:3000/*".
UrlPattern parse_url_pattern(std::string_view pattern);

// Matches on the parsed URL (scheme, host, port), never on the text.
bool url_allowed(std::string_view url, const std::vector<UrlPattern>& allow);

}  // namespace kolvex
