/*
 * Checks which URLs may be opened, navigated to or requested, and what the built-in application
 * context holds. The three rule tests are tables: a row pairs a URL with its expected answer, and
 * a mismatch prints the URL while the remaining rows still run. The last test reads the generated
 * context instead, so changing its window, icon size or grants means changing the expectations
 * here too.
 */
#include "platform/url_rules.hpp"

#include <gtest/gtest.h>

#include "platform/context.hpp"

namespace kolvex {
namespace {

TEST(OpenRule, AllowsWebMailAndPhoneOnly) {
  // Matching starts at the first character and is case-sensitive: a leading space or an upper-case
  // HTTPS is enough for a refusal.
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:123456", true},
      {"https://a", false},  // needs a character after the word
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://example.com", false},
      {"kolvex://auth/callback", false},
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(open_rule_allows(url), allowed) << url;
  }
}

TEST(NavigationRule, DecidedBeforeAnythingLoads) {
  using V = NavigationVerdict;
  const std::vector<std::string> own = {"kolvex-app://localhost"};
  struct Case {
    const char* uri;
    bool user;
    V verdict;
  } cases[] = {
      {"kolvex-app://localhost/", false, V::Load},
      {"kolvex-app://localhost", true, V::Load},
      {"kolvex-app://localhost.evil.test/", true, V::OpenOutside},
      {"about:blank", false, V::Load},
      {"data:text/html,x", false, V::Load},
      {"mailto:someone@example.com", false, V::OpenOutside},
      {"tel:123456", true, V::OpenOutside},
      {"file:///etc/passwd", false, V::OpenOutside},
      {"kolvex://auth/callback", false, V::OpenOutside},
      {"https://example.com/a", true, V::OpenOutside},
      {"HTTP://example.com/a", true, V::OpenOutside},
      {"https://example.com/embed", false, V::LoadInFrameOnly},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_verdict(c.uri, own, c.user), c.verdict) << c.uri;
}

TEST(HttpAllowList, MatchesParsedSchemeHostAndPort) {
  // A "*." host needs at least one label before the dot: a.b.kolvex.app matches, bare supabase.co
  // does not. Bare kolvex.app passes only through its own entry.
  std::vector<UrlPattern> allow = {
      parse_url_pattern("http://localhost:3000/*"),
      parse_url_pattern("https://kolvex.app/*"),
      parse_url_pattern("https://*.kolvex.app/*"),
      parse_url_pattern("https://*.supabase.co/*"),
  };
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:3000/app", true},     {"http://localhost:3001/app", false},
      {"https://localhost:3000/app", false},   {"https://kolvex.app/", true},
      {"https://kolvex.app:443/x", true},      {"https://KOLVEX.app/x", true},
      {"http://kolvex.app/", false},  // plain HTTP to the public site
      {"https://kolvex.app:8443/", false},     {"https://www.kolvex.app/download", true},
      {"https://a.b.kolvex.app/", true},       {"https://kolvex.app.evil.net/", false},
      {"https://kolvex.app@evil.net/", false}, {"https://evil.net/?u=https://kolvex.app", false},
      {"https://evilkolvex.app/", false},      {"https://project.supabase.co/rest/v1/boards", true},
      {"https://supabase.co/", false},         {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(url_allowed(url, allow), allowed) << url;
  }
}

TEST(GeneratedContext, WindowAndGrants) {
  AppContext c = generated_context();
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "KOLVEX");
  EXPECT_EQ(c.window.width, 1200);
  EXPECT_EQ(c.window.height, 800);
  EXPECT_EQ(c.window.min_width, 800);
  EXPECT_EQ(c.window.min_height, 600);
  // The window skips the landing page, whose leftovers would stay in memory.
  EXPECT_TRUE(c.window.url.ends_with("/app")) << c.window.url;
  EXPECT_EQ(c.icon.size(), 4096u);
  EXPECT_TRUE(c.granted.count("plugin:process|restart"));
  EXPECT_FALSE(c.granted.count("plugin:process|exit"));
  for (const char* cmd : {"check", "download_and_install"})
    EXPECT_TRUE(c.granted.count(std::string("plugin:updater|") + cmd)) << cmd;
  // Counts the patterns without comparing their text, so an entry added to the context must be
  // counted here.
  EXPECT_EQ(c.http_allow.size(), 4u);
}

}  // namespace
}  // namespace kolvex
