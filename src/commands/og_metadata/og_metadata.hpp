// fetch_og_metadata: an article page's Open Graph, Twitter-card and plain
// description meta tags (with the title element as fallback), read by plain
// byte scans of the page's head, for cards that come without a picture.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace kolvex {

class CommandTable;

namespace og_metadata {

struct OgMetadata {
  std::optional<std::string> image;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> siteName;
  std::optional<std::string> type;
  std::optional<std::string> url;

  bool operator==(const OgMetadata&) const = default;
};

struct OgMetadataResult {
  bool success = false;
  std::optional<OgMetadata> data;
  std::optional<std::string> error;
};

// Compact JSON, keys in declaration order, absent fields left out.
OrderedJson to_json(const OgMetadata& m);
OrderedJson to_json(const OgMetadataResult& r);

// The value of one attribute of one tag, between quotes, exactly as written.
std::optional<std::string> extract_attribute(std::string_view tag, std::string_view name);

// The number of a numeric character reference, the text between "&#" and
// ";": "x"/"X" then hexadecimal, else decimal; one leading "+" allowed; an
// unsigned 32-bit value that is a Unicode scalar value.
std::optional<char32_t> parse_reference(std::string_view part);

// Numeric character references, then &amp; &lt; &gt; &quot; &apos; &nbsp;.
std::string decode_html_entities(std::string_view text);

// Reads the meta tags and the title element of `html`; a relative image is
// resolved against `base`.
OgMetadata extract_og_metadata(std::string_view html, const Url& base);

// Extraction from a whole page text as fetched: the head part first (the
// text before the first "</head>", in any case of its letters, else the first
// 100000 bytes), and the first 100000 bytes when the head holds no image.
OgMetadata extract_from_page(std::string_view text, const Url& base);

// Fetches the page and extracts its record; `done` runs once, on the HTTP
// client's thread when the fetch fails, else on the parse pool, where the
// page is decoded and scanned. `response_wait` bounds the wait for the
// response.
void fetch_og_metadata_internal(const std::shared_ptr<HttpClient>& client, const std::string& url,
                                std::function<void(Result<OgMetadata>)> done,
                                std::chrono::milliseconds response_wait = std::chrono::seconds(10));

// The command's body: logs and wraps the outcome in the reply envelope.
void fetch_og_metadata(const std::shared_ptr<HttpClient>& client, const std::string& url,
                       std::function<void(OgMetadataResult)> done);

}  // namespace og_metadata

void register_og_metadata_commands(CommandTable& table);

}  // namespace kolvex
