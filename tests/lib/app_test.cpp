/*
 * Checks how a second launch becomes a deep-link event plus a window focus, how links are
 * shortened for the log, and where the per-user directories lie and with which mode. One fake acts
 * as both app handle and event sink, so emitted events and focus requests end up in vectors that
 * the tests read back. The directory tests change environment variables of the whole process and
 * restore them at the end, so nothing else in the process should read those variables meanwhile.
 */
#include "lib/app.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <tuple>

#include "support/log.hpp"

namespace kolvex {
namespace {

// events() returns the object itself, so an event sent through the handle's sink is recorded next
// to the focus requests made on the handle.
class FakeApp : public AppHandle, public EventSink {
 public:
  EventSink& events() override { return *this; }
  bool has_window(std::string_view label) override { return window && label == "main"; }
  void request_focus(std::string_view label) override { focused.emplace_back(label); }
  // The event is recorded before the failure is returned, which lets a test tell an emit that was
  // tried and failed from one never attempted.
  Result<void> emit(std::string_view event, const Reply& payload) override {
    emitted.emplace_back(std::string(event), payload);
    if (emit_fails) return fail("no listener");
    return {};
  }
  bool window = true;
  bool emit_fails = false;
  std::vector<std::pair<std::string, Reply>> emitted;
  std::vector<std::string> focused;
};

TEST(SecondInstance, ForwardsTheFirstLinkAndAlwaysFocuses) {
  struct Case {
    std::vector<std::string> args;
    const char* forwarded;  // nullptr: no event
  };
  const Case cases[] = {
      {{"/usr/bin/kolvex"}, nullptr},
      {{"/usr/bin/kolvex", "kolvex://auth/callback?code=x#t=y"}, "kolvex://auth/callback?code=x#t=y"},
      {{"/usr/bin/kolvex", "KOLVEX://auth/callback"}, nullptr},
      {{"/usr/bin/kolvex", "--x", "kolvex://a", "kolvex://b"}, "kolvex://a"},
      {{"/usr/bin/kolvex", "kolvex://"}, "kolvex://"},
      {{"/usr/bin/kolvex", "kolvex:/"}, nullptr},
      {{"kolvex://first-is-the-program"}, "kolvex://first-is-the-program"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    on_second_instance(app, c.args, "/tmp");
    if (c.forwarded) {
      ASSERT_EQ(app.emitted.size(), 1u);
      EXPECT_EQ(app.emitted[0].first, "deep-link-received");
      EXPECT_EQ(app.emitted[0].second, Reply(c.forwarded));
    } else {
      EXPECT_TRUE(app.emitted.empty());
    }
    EXPECT_EQ(app.focused, std::vector<std::string>{"main"});
  }
}

// A failed emit must neither escape from the callback nor be retried, hence the single recorded
// event.
TEST(SecondInstance, FailedEmitIsIgnoredAndMissingWindowIsNotFocused) {
  FakeApp app;
  app.emit_fails = true;
  app.window = false;
  on_second_instance(app, {"kolvex", "kolvex://x"}, "/");
  EXPECT_EQ(app.emitted.size(), 1u);
  EXPECT_TRUE(app.focused.empty());
}

// The log shows the shortened link both in the argument list and in the forwarding line, although
// the event itself carries the full one.
TEST(SecondInstance, LogLinesCarryNoSecrets) {
  log::CaptureSink capture;
  FakeApp app;
  on_second_instance(
      app, {"/usr/bin/kolvex", "kolvex://user:pw@auth/callback?code=SECRET#access_token=TOKEN"}, "/");
  EXPECT_TRUE(capture.contains(
      "Single instance callback triggered! Args: [\"/usr/bin/kolvex\", \"kolvex://auth/callback\"]"));
  EXPECT_TRUE(capture.contains("Single instance: forwarding deep link: kolvex://auth/callback"));
  EXPECT_TRUE(capture.contains("Single instance: focusing main window"));
  EXPECT_FALSE(capture.contains("SECRET"));
  EXPECT_FALSE(capture.contains("TOKEN"));
  EXPECT_FALSE(capture.contains("pw"));
  for (const auto& line : capture.lines()) EXPECT_EQ(line.target, "kolvex_lib");
}

// An "@" ends user info only when it stands before the path: "u:p@host" loses "u:p@", while
// "host/a@b" keeps its "@". Plain file paths pass through unchanged.
TEST(RedactLink, DropsUserInfoQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"kolvex://auth/callback?code=x#t=y", "kolvex://auth/callback"},
      {"kolvex://auth/callback#access_token=a", "kolvex://auth/callback"},
      {"https://u:p@host/path?q", "https://host/path"},
      {"https://host/a@b", "https://host/a@b"},
      {"/usr/bin/kolvex", "/usr/bin/kolvex"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(redact_link(in), out) << in;
}

TEST(AppDirectories, XdgVariablesWithHomeFallback) {
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied because later setenv and unsetenv calls may invalidate what getenv returned; the old
  // pointers then serve only to tell whether a variable was set.
  std::string saved_data = old_data ? old_data : "", saved_home = old_home ? old_home : "";

  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(app_data_dir("app.id"), std::filesystem::path("/data/app.id"));
  ::setenv("XDG_DATA_HOME", "relative", 1);
  // A relative XDG_DATA_HOME counts as unset, so the path falls back to HOME.
  EXPECT_EQ(app_data_dir("app.id"), std::filesystem::path("/home/u/.local/share/app.id"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(app_data_dir("app.id"), std::filesystem::path("/home/u/.local/share/app.id"));
  ::unsetenv("HOME");
  // With neither variable there is no base to build on, and the result is empty rather than a
  // relative path.
  EXPECT_EQ(app_data_dir("app.id"), std::nullopt);

  // Both variables are unset at this point, so one that was absent at the start needs no further
  // step.
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  if (old_data) ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
}

// New or left open by an older version or a loose umask, the data and cache
// directories end up the user's alone.
TEST(AppDirectories, DataAndCacheDirectoriesArePrivateNewOrExisting) {
  // mkdtemp writes the generated name over the X characters, so the template has to be a writable
  // array.
  char tmpl[] = "/tmp/kolvex-dirs-XXXXXX";
  std::filesystem::path base = ::mkdtemp(tmpl);
  const char* old_data = std::getenv("XDG_DATA_HOME");
  const char* old_cache = std::getenv("XDG_CACHE_HOME");
  std::string saved_data = old_data ? old_data : "", saved_cache = old_cache ? old_cache : "";
  // A failed stat gives 0, which never equals 0700, so a missing directory fails the comparison
  // too.
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };

  auto dir = base / "a" / "b" / "app.id";
  create_private_dir(dir);
  EXPECT_EQ(mode(dir), 0700u);
  ::chmod(dir.c_str(), 0755);
  // The second call meets an existing directory opened to 0755 and must tighten it, not just
  // accept that it exists.
  create_private_dir(dir);
  EXPECT_EQ(mode(dir), 0700u);

  std::filesystem::create_directories(base / "data" / "app.id");
  std::filesystem::create_directories(base / "cache" / "app.id");
  ::chmod((base / "data" / "app.id").c_str(), 0777);
  ::chmod((base / "cache" / "app.id").c_str(), 0755);
  ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
  // The directories already exist with loose modes and the variables point at them, so this covers
  // the repair of existing directories through the environment lookup.
  AppDirs dirs = prepare_app_dirs("app.id");
  EXPECT_EQ(mode(dirs.data), 0700u);
  EXPECT_EQ(mode(dirs.cache), 0700u);

  // A variable that was absent before must be removed again, otherwise later tests would see a
  // path under the deleted base directory.
  for (auto [name, old, saved] : {std::tuple{"XDG_DATA_HOME", old_data, &saved_data},
                                  std::tuple{"XDG_CACHE_HOME", old_cache, &saved_cache}}) {
    if (old) {
      ::setenv(name, saved->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace kolvex
