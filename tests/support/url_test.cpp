#include "support/url.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kolvex {
namespace {

struct ResolveCase {
  const char* reference;
  std::optional<const char*> base;
  std::optional<const char*> expected;  // absent: the browser rejects it
};

// Expected values computed by the browser's URL parser (see url_cases.js).
const ResolveCase kCases[] = {
#include "support/url_cases.inc"
};

TEST(Url, ResolvesLikeTheBrowser) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("ref=") + c.reference + " base=" + (c.base ? *c.base : "(none)"));
    Result<std::string> got = fail("");
    if (c.base) {
      got = resolve_url(c.reference, *c.base);
    } else {
      auto parsed = parse_url(c.reference);
      got =
          parsed ? Result<std::string>(parsed->href()) : Result<std::string>(std::move(parsed).take_error());
    }
    if (c.expected) {
      EXPECT_TRUE(got.ok()) << got.error();
      if (got.ok()) {
        EXPECT_EQ(*got, *c.expected);
      }
    } else {
      EXPECT_FALSE(got.ok()) << *got;
    }
  }
}

TEST(Url, ErrorsSayWhatIsWrong) {
  struct Case {
    const char* input;
    const char* error;
  };
  for (const Case& c :
       {Case{"no scheme", "relative URL without a base"}, Case{"http://h:99999/", "invalid port number"},
        Case{"http://[::1/", "invalid IPv6 address"}, Case{"http://1.2.3.4.5/", "invalid IPv4 address"},
        Case{"http://a b/", "invalid domain character"},
        Case{"http://u@/", "host missing after credentials"}}) {
    auto r = parse_url(c.input);
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

TEST(Url, RedactsEverythingButSchemeHostPortAndPath) {
  struct Case {
    const char* input;
    const char* shown;
  };
  for (const Case& c :
       {Case{"https://user:secret@Example.com:8443/feed.xml?token=abc#x",
             "https://example.com:8443/feed.xml"},
        Case{"http://h/a/b", "http://h/a/b"}, Case{"https://h", "https://h/"},
        Case{"not a url ?token=abc", "<invalid URL>"}, Case{"mailto:someone@example.com", "<invalid URL>"}}) {
    EXPECT_EQ(redact_url(c.input), c.shown) << c.input;
  }
}

}  // namespace
}  // namespace kolvex
