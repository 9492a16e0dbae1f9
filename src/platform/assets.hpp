// The embedded web site: a read-only table of brotli streams keyed by URL path,
// and the application origin's answer to one request. No window toolkit here,
// so the lookup is testable on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

// The origin the window's pages live on.
inline constexpr std::string_view kAppOrigin = "kolvex-app://localhost";
inline constexpr std::string_view kAppScheme = "kolvex-app";

struct AssetEntry {
  const char* key;         // "/index.html"
  std::uint64_t offset;    // into the blob
  std::uint32_t size;      // compressed
  std::uint32_t raw_size;  // decompressed
};

// Entries sorted by key (byte order), as the packer writes them.
struct AssetTable {
  const AssetEntry* entries;
  std::size_t count;
  const unsigned char* blob;

  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes of `key`, or nothing when the key is missing or its
  // stream does not decode.
  std::optional<std::string> fetch(std::string_view key) const;
};

struct AssetResponse {
  int status = 200;  // 200, or 404 when not even index.html exists
  std::string content_type;
  std::string body;
  std::string served_key;  // the table key that answered
};

// Answers one request of the application origin: query and fragment are
// ignored, one trailing slash is dropped, the path is percent-decoded, and the
// lookup tries path, path.html, path/index.html, then index.html.
AssetResponse serve_asset(const AssetTable& table, std::string_view url);

// Content type from the request path and the bytes: ".svg" by extension,
// otherwise the bytes first and the extension when they say nothing or plain text.
std::string content_type_for(std::string_view path, std::string_view body);

// Percent-decoding with invalid UTF-8 replaced by U+FFFD (as repair_utf8 does).
std::string percent_decode_lossy(std::string_view s);

}  // namespace kolvex
