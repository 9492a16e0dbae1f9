/*
 * Builds the AppContext value that the rest of the program reads. Identity strings, origins and
 * update settings come from the build settings, the page's grants are listed literally, and the
 * icon is painted pixel by pixel in memory. Order matters in generated_context: the window's start
 * address is put together from the dev fields, so these are set first.
 */
#include "platform/context.hpp"

#include <algorithm>
#include <cmath>

#include "config/build_settings.hpp"

const kolvex::AssetTable& kolvex_embedded_site();

namespace kolvex {
namespace {

// The product mark drawn at 32 x 32: a rounded dark tile with an amber bar
// and two strokes.
std::array<std::uint8_t, 32 * 32 * 4> default_icon() {
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  auto set = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto* p = &px[static_cast<std::size_t>(y * 32 + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double fx = x, fy = y;
      // Distance to the inner square 6..25. Pixels more than 6 away stay transparent, which rounds
      // the corners: (0,0) gives 36 + 36 = 72 and is skipped, (2,2) gives 16 + 16 = 32 and is
      // drawn.
      const double dx = std::max({6.0 - fx, fx - 25.0, 0.0});
      const double dy = std::max({6.0 - fy, fy - 25.0, 0.0});
      if (dx * dx + dy * dy > 36.0) continue;
      set(x, y, 0x1d, 0x24, 0x33);
      bool bar = x >= 9 && x <= 12 && y >= 7 && y <= 24;
      // Two diagonals meet at the bar: upper is centred on x = 22 in row 7 and x = 13 in row 16;
      // lower mirrors it from row 15 to 24.
      bool upper = y >= 7 && y <= 16 && std::abs((x - 13) - (16 - y)) <= 1 && x >= 13;
      bool lower = y >= 15 && y <= 24 && std::abs((x - 13) - (y - 15)) <= 1 && x >= 13;
      if (bar || upper || lower) set(x, y, 0xf5, 0xa6, 0x23);
    }
  }
  return px;
}

}  // namespace

AppContext generated_context() {
  AppContext c;
  c.product_name = "KOLVEX";
  c.version = config::kAppVersion;
  c.identifier = config::kAppIdentifier;
  c.dev_build = config::kDevBuild;
  c.dev_origin = config::kDevServerOrigin;
  // Both builds open the application page itself: passing through the landing
  // page would leave its scripts, markup and pictures in the page's memory.
  c.window = WindowConfig{
      "main", "KOLVEX", 1200, 800, 800, 600, (c.dev_build ? c.dev_origin : std::string(kAppOrigin)) + "/app"};
  c.deep_link_schemes = {"kolvex"};
  c.update_endpoints = {config::kUpdateEndpoint};
  c.update_public_key = config::kUpdatePublicKey;
  c.granted = {
      "plugin:app|version",     "plugin:app|name",
      "plugin:app|identifier",  "plugin:deep-link|get_current",
      "plugin:event|listen",    "plugin:http|fetch",
      "plugin:opener|open_url", "plugin:process|restart",
      "plugin:updater|check",   "plugin:updater|download_and_install",
  };
  c.http_allow = {
      parse_url_pattern(std::string(config::kDevServerOrigin) + "/*"),
      parse_url_pattern(std::string(config::kSiteOrigin) + "/*"),
      parse_url_pattern("https://*." + std::string(parse_url_pattern(config::kSiteOrigin).host) + "/*"),
      parse_url_pattern("https://*." + std::string(config::kBackendHostSuffix) + "/*"),
  };
  // Borrowed, not owned: the table must outlive every copy of the context.
  c.site = &kolvex_embedded_site();
  c.icon = default_icon();
  return c;
}

}  // namespace kolvex
