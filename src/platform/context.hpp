// The compiled-in application context: identity, the window, plug-in
// settings, the page's grants and the embedded site. Built once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/assets.hpp"
#include "platform/url_rules.hpp"

namespace kolvex {

struct WindowConfig {
  std::string label;
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
  std::string url;  // the start document
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  bool dev_build;
  std::string dev_origin;
  std::vector<std::string> deep_link_schemes;
  std::vector<std::string> update_endpoints;
  std::string update_public_key;
  // Plug-in commands the window's own pages may call.
  std::set<std::string> granted;
  std::vector<UrlPattern> http_allow;
  const AssetTable* site;
  // The default window icon: 32 x 32 RGBA.
  std::array<std::uint8_t, 32 * 32 * 4> icon;
};

AppContext generated_context();

}  // namespace kolvex
