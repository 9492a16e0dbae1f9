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

// Whether a program argument is a link of one of `schemes` ("kolvex:...",
// the scheme compared case-insensitively).
bool is_scheme_link(std::string_view arg, const std::vector<std::string>& schemes);

// Whether `uri` is one of `origins` or a path under one.
bool within_origins(std::string_view uri, const std::vector<std::string>& origins);

// What becomes of a navigation the window is asked to make, decided before
// WebKit requests anything.
enum class NavigationVerdict {
  Load,         // the program's own origins; about:, data: and blob: documents
  OpenOutside,  // not loaded: handed to the open rule, which opens what it allows
  // A script's navigation to an outside web address: WebKit does not tell
  // whether it is the window's or a frame's, so frames load it and the
  // window's own response check turns the window's away.
  LoadInFrameOnly,
};

// Any scheme but the web's (mailto:, tel:, file:, ...) never loads in the
// window or a frame; a user's navigation (a link followed, a form sent) to
// an outside web address opens outside.
NavigationVerdict navigation_verdict(std::string_view uri, const std::vector<std::string>& own_origins,
                                     bool user_navigation);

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
