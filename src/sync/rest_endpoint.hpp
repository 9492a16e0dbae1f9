// Where the backend's REST root is and which key it takes: the build
// settings, or what a test set instead.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kolvex {

// Where the REST root is and which key it takes. Production uses the build
// settings; tests point it at the loopback backend.
struct RestEndpoint {
  std::string base_url;  // ends in "/rest/v1/"
  std::string anon_key;
  // Longest wait for a push or preferences request; a page of a table fetch
  // may take four times as long.
  std::chrono::milliseconds request_timeout{30000};
};
RestEndpoint rest_endpoint();
void set_rest_endpoint(RestEndpoint endpoint);  // for tests; thread-safe

// Fails unless the base is https, or http on a loopback host.
Result<void> check_rest_base_url(std::string_view url);

}  // namespace kolvex
