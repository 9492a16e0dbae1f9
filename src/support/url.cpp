#include "support/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace kolvex {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string part(CURLU* u, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::string redact_url(std::string_view url) {
  UrlHandle u(curl_url());
  std::string text(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return "<invalid URL>";
  std::string out = part(u.get(), CURLUPART_SCHEME) + "://" + part(u.get(), CURLUPART_HOST);
  std::string port = part(u.get(), CURLUPART_PORT);
  if (!port.empty()) out += ":" + port;
  return out + part(u.get(), CURLUPART_PATH);
}

}  // namespace kolvex
