/*
 * Sorts addresses by where they may go: opened outside, loaded in the window or a frame, or
 * fetched by the shell. The functions keep no state between calls, so their order matters only in
 * that parse_url_pattern makes the entries url_allowed compares against. Both lower-case scheme
 * and host and drop a scheme's default port, so either spelling of an address matches.
 */
#include "platform/url_rules.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "support/text.hpp"

namespace kolvex {
namespace {

std::string lower(std::string_view s) { return ascii_lower(s); }

int default_port(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return -1;
}

}  // namespace

bool open_rule_allows(std::string_view url) {
  // The word run can give back a character to the final part: "tel:12" passes, "tel:1" does not.
  // Matching is case-sensitive.
  static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url.begin(), url.end(), rule);
}

bool is_scheme_link(std::string_view arg, const std::vector<std::string>& schemes) {
  for (const auto& s : schemes) {
    if (arg.size() > s.size() && arg[s.size()] == ':' && lower(arg.substr(0, s.size())) == lower(s)) return true;
  }
  return false;
}

bool within_origins(std::string_view uri, const std::vector<std::string>& origins) {
  for (const auto& origin : origins) {
    if (uri.substr(0, origin.size()) == origin && (uri.size() == origin.size() || uri[origin.size()] == '/'))
      return true;
  }
  return false;
}

NavigationVerdict navigation_verdict(std::string_view uri, const std::vector<std::string>& own_origins,
                                     bool user_navigation) {
  if (within_origins(uri, own_origins)) return NavigationVerdict::Load;
  std::string scheme = lower(uri.substr(0, uri.find(':')));
  // Without a colon, scheme holds the whole text, so this precedes the comparisons; a bare "about"
  // would otherwise load.
  if (uri.find(':') == std::string_view::npos) return NavigationVerdict::OpenOutside;
  if (scheme == "about" || scheme == "data" || scheme == "blob") return NavigationVerdict::Load;
  if (scheme != "http" && scheme != "https") return NavigationVerdict::OpenOutside;
  return user_navigation ? NavigationVerdict::OpenOutside : NavigationVerdict::LoadInFrameOnly;
}

UrlPattern parse_url_pattern(std::string_view pattern) {
  UrlPattern p;
  auto sep = pattern.find("://");
  p.scheme = lower(pattern.substr(0, sep));
  std::string_view rest = sep == std::string_view::npos ? std::string_view() : pattern.substr(sep + 3);
  rest = rest.substr(0, rest.find('/'));
  auto colon = rest.rfind(':');
  if (colon != std::string_view::npos) {
    p.port = std::atoi(std::string(rest.substr(colon + 1)).c_str());
    rest = rest.substr(0, colon);
  }
  p.host = lower(rest);
  if (p.port == default_port(p.scheme)) p.port = 0;
  return p;
}

bool url_allowed(std::string_view url, const std::vector<UrlPattern>& allow) {
  std::string text(url);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
  std::string host = lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  int port = g_uri_get_port(uri);
  g_uri_unref(uri);
  // GLib reports an absent port as -1, so an explicit 443 on https becomes the same value.
  if (port == default_port(scheme)) port = -1;
  if (host.empty()) return false;
  for (const auto& p : allow) {
    if (p.scheme != scheme) continue;
    if ((p.port == 0 ? -1 : p.port) != port) continue;
    if (p.host.rfind("*.", 0) == 0) {
      std::string suffix = p.host.substr(1);  // ".example.com"
      // The suffix keeps its dot: "*.example.com" takes "a.example.com" but neither "example.com"
      // nor "badexample.com".
      if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return true;
      }
    } else if (p.host == host) {
      return true;
    }
  }
  return false;
}

}  // namespace kolvex
