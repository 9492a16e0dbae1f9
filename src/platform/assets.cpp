/*
 * Answers requests for the embedded site from a read-only table. serve_asset reduces the URL to a
 * path, tries several keys in turn, and takes the first whose stream decompresses; the content
 * type then comes from the path and the bytes. Each fetch decompresses again into a string of its
 * own, so nothing is cached or shared between requests.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "support/log.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::platform::assets";

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // The casts matter: toupper is undefined for negative char values, which bytes from 0x80 up
    // can be.
    if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// What the bytes say, or "" when they say nothing.
std::string_view sniff(std::string_view body) {
  // substr clamps its length, so a body shorter than the magic just compares unequal.
  auto has = [&](std::string_view magic) { return body.substr(0, magic.size()) == magic; };
  if (has("\x89PNG\r\n\x1a\n")) return "image/png";
  if (has("GIF87a") || has("GIF89a")) return "image/gif";
  if (has("\xff\xd8\xff")) return "image/jpeg";
  // The format name sits at bytes 8 to 11 of a RIFF file. The size test comes first because
  // substr(8) throws on a body shorter than 8 bytes.
  if (has("RIFF") && body.size() >= 12 && body.substr(8, 4) == "WEBP") return "image/webp";
  // The explicit length is needed: built from the bare literal, the view would end at the first
  // NUL, be empty and match every body.
  if (has(std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  if (has("wOF2")) return "font/woff2";
  if (has("wOFF")) return "font/woff";

  // Leading blanks are skipped for the markup tests only; the byte scan further down starts again
  // at the beginning of the body.
  std::size_t i = 0;
  while (i < body.size() &&
         (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == '\f'))
    ++i;
  std::string_view rest = body.substr(i);
  static constexpr std::array<std::string_view, 17> kHtmlTags = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto tag : kHtmlTags) {
    // A tag ending the body exactly is passed over, which keeps the read of the next character in
    // range. That character must close the name: "<p>" matches "<P", but "<pre>" does not.
    if (!starts_with_ci(rest, tag) || rest.size() == tag.size()) continue;
    char next = rest[tag.size()];
    if (next == ' ' || next == '>') return "text/html";
  }
  if (starts_with_ci(rest, "<?xml")) return "text/xml";

  // Only the first 1445 bytes are scanned. Tab, line feed, form feed, carriage return and escape
  // (0x1B) are allowed as text.
  for (unsigned char c : body.substr(0, 1445)) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
      return "application/octet-stream";
    }
  }
  return "text/plain";
}

// The dot is sought in the last path segment only, so "/v1.2/page" has no extension and gets the
// default text/html.
std::string_view by_extension(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) {
    ext = ascii_lower(name.substr(dot + 1));
  }
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  return "text/html";
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  if (count == 0) return nullptr;
  const AssetEntry* end = entries + count;
  // The search relies on the table's sort order. lower_bound stops at the first key not less than
  // the wanted one, so equality is tested separately.
  const AssetEntry* it =
      std::lower_bound(entries, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == end || std::string_view(it->key) != key) return nullptr;
  return it;
}

std::optional<std::string> AssetTable::fetch(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  std::string out(e->raw_size, '\0');
  // Goes in as the buffer's capacity and comes back as the bytes written; a stream shorter than
  // raw_size counts as a failure.
  std::size_t out_size = out.size();
  if (BrotliDecoderDecompress(e->size, blob + e->offset, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != e->raw_size) {
    log::warn(kTarget, "asset {} does not decompress", key);
    return std::nullopt;
  }
  return out;
}

// The repair has to follow the decoding, since an escape such as %FF becomes an invalid byte only
// then.
std::string percent_decode_lossy(std::string_view s) { return repair_utf8(percent_decode(s)); }

std::string content_type_for(std::string_view path, std::string_view body) {
  // Decided before sniffing, because an SVG that opens with "<?xml" would otherwise be reported as
  // text/xml.
  if (by_extension(path) == "image/svg+xml") return "image/svg+xml";
  std::string_view sniffed = sniff(body);
  if (sniffed == "text/plain" || sniffed == "application/octet-stream")
    return std::string(by_extension(path));
  return std::string(sniffed);
}

AssetResponse serve_asset(const AssetTable& table, std::string_view url) {
  std::string_view rest = url.substr(0, url.find_first_of("?#"));
  std::string_view raw_path;
  if (rest.substr(0, kAppOrigin.size()) == kAppOrigin &&
      (rest.size() == kAppOrigin.size() || rest[kAppOrigin.size()] == '/')) {
    raw_path = rest.substr(kAppOrigin.size());
  }
  if (!raw_path.empty() && raw_path.back() == '/') raw_path.remove_suffix(1);
  std::string path = percent_decode_lossy(raw_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "/docs/" the path is "docs", and the keys tried are /docs, /docs.html, /docs/index.html
  // and /index.html. An unknown path therefore gets the index page with status 200.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    std::string key = "/" + candidate;
    auto body = table.fetch(key);
    if (!body) {
      log::debug(kTarget, "asset not found: {}", key);
      continue;
    }
    AssetResponse r;
    r.content_type = content_type_for(path, *body);
    r.body = std::move(*body);
    r.served_key = std::move(key);
    return r;
  }
  // Reached only when all four candidates fail, whether missing or not decompressing. served_key
  // stays empty.
  log::error(kTarget, "asset not found: /index.html");
  AssetResponse missing;
  missing.status = 404;
  missing.content_type = "text/plain";
  missing.body = "not found";
  return missing;
}

}  // namespace kolvex
