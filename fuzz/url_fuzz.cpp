// Fuzzes the URL parser: no crash on any input, and a written form that
// parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kolvex;
  std::string input(reinterpret_cast<const char*>(data), size);
  static const Url base = *parse_url("https://user:pw@example.com:8080/a/b/c?q#f");
  for (const Url* b : {static_cast<const Url*>(nullptr), &base}) {
    auto url = parse_url(input, b);
    if (!url) continue;
    std::string href = url->href();
    auto again = parse_url(href);
    if (!again || again->href() != href) std::abort();
    (void)redact_url(href);
  }
  return 0;
}
