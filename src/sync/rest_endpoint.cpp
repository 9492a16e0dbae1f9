/*
 * Holds the REST address and key the process uses: the build settings until set_rest_endpoint
 * replaces them. A mutex guards the override, and readers get a copy that a later change does not
 * touch.
 */
#include "sync/rest_endpoint.hpp"

#include <mutex>
#include <optional>

#include "kolvex/rest_settings.hpp"

namespace kolvex {
namespace {

std::mutex g_endpoint_mu;
std::optional<RestEndpoint> g_endpoint;

}  // namespace

RestEndpoint rest_endpoint() {
  std::lock_guard lk(g_endpoint_mu);
  if (g_endpoint) return *g_endpoint;
  return {build_settings::kRestBaseUrl, build_settings::kAnonApiKey};
}

void set_rest_endpoint(RestEndpoint endpoint) {
  std::lock_guard lk(g_endpoint_mu);
  g_endpoint = std::move(endpoint);
}

Result<void> check_rest_base_url(std::string_view url) {
  if (url.starts_with("https://")) return {};
  if (url.starts_with("http://")) {
    auto host = url.substr(7);
    // The host must end right after the name: "localhost:3000" passes, "localhost.example" does
    // not. The size is tested before the next character is read.
    for (std::string_view loop : {"127.0.0.1", "localhost", "[::1]"})
      if (host.starts_with(loop) && (host.size() == loop.size() || host[loop.size()] == ':' || host[loop.size()] == '/'))
        return {};
  }
  return fail("REST_BASE_URL must be an https address");
}

}  // namespace kolvex
