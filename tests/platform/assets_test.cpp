/*
 * Checks how an app address is turned into an embedded file, its content type and its bytes. The
 * main test runs a table of addresses against the built-in fixture site and compares each body
 * with the file on disk, so packing and unpacking are covered too. The others use the site's
 * duplicate files, or small hand-made tables for damaged and empty data, and finally try percent
 * decoding alone.
 */
#include "platform/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

const kolvex::AssetTable& kolvex_embedded_site();

namespace kolvex {
namespace {

// Binary mode keeps line ends as they are for the byte comparison. A file that cannot be opened
// gives an empty string, which then shows as a body mismatch.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(KOLVEX_FIXTURE_SITE) + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Case {
  const char* url;
  const char* key;  // the entry that answers
  const char* type;
};

TEST(AssetServing, LookupFallbacksAndTypes) {
  // Queries, fragments and a trailing slash do not count towards the key, and a path without an
  // extension finds its .html file. A foreign scheme or host is not an error: it gets the start
  // page with status 200.
  const Case cases[] = {
      {"kolvex-app://localhost", "/index.html", "text/html"},
      {"kolvex-app://localhost/", "/index.html", "text/html"},
      {"kolvex-app://localhost/app", "/app.html", "text/html"},
      {"kolvex-app://localhost/app/", "/app.html", "text/html"},
      {"kolvex-app://localhost/app.txt?_rsc=1x2", "/app.txt", "text/plain"},
      {"kolvex-app://localhost/app/__next._tree.txt", "/app/__next._tree.txt", "text/plain"},
      {"kolvex-app://localhost/terms#section", "/terms.html", "text/html"},
      {"kolvex-app://localhost/terms%2Ehtml", "/terms.html", "text/html"},
      {"kolvex-app://localhost/caf%C3%A9.txt", "/caf\xC3\xA9.txt", "text/plain"},
      // Missing entries get the start page, typed by what it is.
      {"kolvex-app://localhost/_next/static/chunks/ffffffffffffffff.js", "/index.html", "text/html"},
      {"kolvex-app://localhost/nothing/here", "/index.html", "text/html"},
      {"kolvex-app://localhost/caf%FF.txt", "/index.html", "text/html"},
      {"kolvex-app://elsewhere/app.html", "/index.html", "text/html"},
      {"kolvex-app://localhostx/app.html", "/index.html", "text/html"},
      {"https://localhost/app.html", "/index.html", "text/html"},
      // Types from the bytes first, the extension second.
      {"kolvex-app://localhost/_next/static/chunks/0123456789abcdef.js",
       "/_next/static/chunks/0123456789abcdef.js", "text/javascript"},
      {"kolvex-app://localhost/_next/static/chunks/style.css", "/_next/static/chunks/style.css", "text/css"},
      {"kolvex-app://localhost/data.json", "/data.json", "application/json"},
      {"kolvex-app://localhost/logo.svg", "/logo.svg", "image/svg+xml"},
      {"kolvex-app://localhost/media/font.woff2", "/media/font.woff2", "font/woff2"},
      {"kolvex-app://localhost/icon.png", "/icon.png", "image/png"},
      {"kolvex-app://localhost/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"kolvex-app://localhost/robots.txt", "/robots.txt", "text/plain"},
  };
  const AssetTable& site = kolvex_embedded_site();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    AssetResponse r = serve_asset(site, c.url);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.served_key, c.key);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.body, fixture(c.key));
  }
}

TEST(AssetServing, IdenticalFilesAreStoredOnceAndAnswerTheSameBytes) {
  const AssetTable& site = kolvex_embedded_site();
  const AssetEntry* a = site.find("/404.html");
  const AssetEntry* b = site.find("/_not-found.html");
  ASSERT_TRUE(a && b);
  // Equal offsets mean that both names point at one stored copy.
  EXPECT_EQ(a->offset, b->offset);
  EXPECT_EQ(serve_asset(site, "kolvex-app://localhost/404").body,
            serve_asset(site, "kolvex-app://localhost/_not-found").body);
}

TEST(AssetServing, BrokenStreamCountsAsMissingAndNoStartPageIsNotFound) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // The entry is found but its bytes do not unpack, and this table has no /index.html to fall back
  // on, so the answer is 404 with an empty key.
  const AssetEntry entries[] = {{"/app.html", 0, sizeof garbage, 10}};
  AssetTable broken{entries, 1, garbage};
  AssetResponse r = serve_asset(broken, "kolvex-app://localhost/app");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.served_key.empty());

  // With a count of zero the null pointers must not be read.
  AssetTable empty{nullptr, 0, nullptr};
  EXPECT_EQ(serve_asset(empty, "kolvex-app://localhost/").status, 404);
}

TEST(AssetServing, PercentDecodingReplacesInvalidUtf8) {
  // Hex digits count in either case.
  EXPECT_EQ(percent_decode_lossy("a%2Eb%2e"), "a.b.");
  EXPECT_EQ(percent_decode_lossy("%FFx"), "\xEF\xBF\xBDx");
  // A cut-off sequence is one replacement, as everywhere else in the program.
  EXPECT_EQ(percent_decode_lossy("%E2%82x%C3%A9"), "\xEF\xBF\xBDx\xC3\xA9");
  // A percent sign without two hex digits after it stays as written.
  EXPECT_EQ(percent_decode_lossy("100%"), "100%");
  EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");
}

}  // namespace
}  // namespace kolvex
