// The whole update over loopback HTTPS: a release signed by the real minisign
// tool, served by a server whose certificate only a test CA vouches for.
#include "update/updater.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "update/fixtures.hpp"
#include "update/install.hpp"

namespace kolvex::update {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

// Fixed, so the manifests, signatures and updater options agree whatever machine runs the tests.
constexpr char kPlatform[] = "linux-x86_64";

// A release with `bytes` that do not compress.
std::vector<TarEntry> with_noise(std::size_t bytes = 256u << 10) {
  auto e = testing::release_entries("0.1.19");
  std::string noise(bytes, '\0');
  // A xorshift generator with a fixed seed gives the same bytes in each run. The seed must not be
  // zero, since the state would then stay zero and the data would compress.
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  e.push_back({TarEntry::File, "share/noise", noise});
  return e;
}

// Keys and certificates are made once for the suite; server, installation and client are new for
// each test. publish() fills package_ and manifest_, the request handlers answer from them, and
// updater() returns an Updater pointed at that server and installation. The handlers run on server
// threads and the two strings have no lock, so change them only while no request is being
// answered.
class Updates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new testing::TempDir();
    key_ = new testing::MinisignKeyPair(testing::make_minisign_key(shared_->path(), "release"));
    other_ = new testing::MinisignKeyPair(testing::make_minisign_key(shared_->path(), "other"));
    certs_ = new testing::TestCertificates(testing::make_test_certificates(shared_->path()));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete certs_;
    delete shared_;
  }

  void SetUp() override {
    // The server comes first because the handlers below are registered on it and its port goes
    // into the URLs.
    server_ = std::make_unique<testing::TestHttpsServer>(*certs_);
    root_ = dir_.path() / "kolvex";
    exe_ = testing::make_install(root_, "0.1.18");
    // Naming the test CA here is what makes this client accept the server's certificate.
    http_ = HttpClient::create({.ca_file = certs_->ca.string()});
    server_->server().Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_, "application/json");
    });
    server_->server().Get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      if (!trickle_) return res.set_content(package_, "application/gzip");
      // A byte at a time, never slow enough to count as a stall.
      res.set_content_provider(package_.size(), "application/gzip",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 // Returning false ends the answer before the announced size, so
                                 // the client sees a broken download. With one byte every 20 ms,
                                 // about 50 bytes a second arrive, and cut_ takes effect at the
                                 // next byte.
                                 return !cut_ && sink.write(package_.data() + offset, 1);
                               });
    });
  }

  // server_ is declared before package_ and manifest_, so by member order alone the strings would
  // be destroyed first, while a handler might still read them.
  void TearDown() override { server_.reset(); }  // before the contents it serves

  // A package of `entries`, signed for `comment_version`, published as
  // `version` in the manifest at /latest.json.
  struct Release {
    std::string version = "0.1.19";
    std::vector<TarEntry> entries;
    std::string comment_version;   // empty: version
    std::string comment_platform;  // empty: the updater's own
    const testing::MinisignKeyPair* key = nullptr;
    bool legacy = false;
  };
  // The defaults are filled from version, so a test that sets only comment_version gets a good
  // 0.1.19 package with a genuine signature naming another version. Calling it again replaces what
  // the server offers.
  void publish(Release r) {
    if (r.entries.empty()) r.entries = testing::release_entries(r.version);
    if (r.comment_version.empty()) r.comment_version = r.version;
    if (r.comment_platform.empty()) r.comment_platform = kPlatform;
    fs::path pkg = dir_.path() / ("kolvex_" + r.version + ".tar.gz");
    testing::write_tar_gz(pkg, r.entries);
    // The updater compares this trusted comment with what it expects, for example "kolvex 0.1.19
    // linux-x86_64".
    std::string sig = testing::minisign_sign(
        r.key ? *r.key : *key_, pkg, "kolvex " + r.comment_version + " " + r.comment_platform, r.legacy);
    // Stored as a file so that base64_file can encode it, and so that a test can read it back,
    // damage it and publish it again.
    testing::write_file(dir_.path() / "sig", sig);
    package_ = testing::read_file(pkg);
    Json manifest = {{"version", r.version},
                     {"notes", "Fixes"},
                     {"pub_date", "2026-12-01T00:00:00Z"},
                     {"platforms",
                      {{kPlatform,
                        {{"url", server_->url("/pkg.tar.gz")},
                         {"signature", testing::base64_file(dir_.path() / "sig")}}}}}};
    serve_manifest(manifest.dump());
  }
  // The server answers with whatever these hold when the request comes.
  void serve_manifest(std::string body) { manifest_ = std::move(body); }

  // adjust runs after the defaults and can override any of them. exe_ is read at the time of the
  // call, so a test that moves the installation must do so first. Each updater starts without an
  // earlier check but shares the client.
  Updater updater(std::function<void(UpdaterOptions&)> adjust = {}) {
    UpdaterOptions o;
    o.endpoint = server_->url("/latest.json");
    o.public_key = key_->setting;
    o.current_version = "0.1.18";
    o.platform = kPlatform;
    o.executable = exe_;
    if (adjust) adjust(o);
    return Updater(o, http_);
  }

  // The installation is exactly as set up: 0.1.18 current, nothing else.
  void expect_untouched(const std::string& why) {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.1.18") << why;
    std::vector<std::string> names;
    // The iterator also returns names that start with a dot, so a leftover download or staging
    // directory fails the comparison too.
    for (auto& e : fs::directory_iterator(root_ / "versions")) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"0.1.18"}) << why;
    EXPECT_FALSE(fs::exists(root_ / "current.new")) << why;
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::TestHttpsServer> server_;
  fs::path root_, exe_;
  std::shared_ptr<HttpClient> http_;
  // What the handlers send; read at request time, not when the handlers are registered.
  std::string package_, manifest_;
  std::atomic<bool> trickle_{false};
  // Atomic, because a test sets it while a server thread is in the middle of an answer.
  std::atomic<bool> cut_{false};  // ends a trickling answer

  static testing::TempDir* shared_;
  static testing::MinisignKeyPair* key_;
  static testing::MinisignKeyPair* other_;
  static testing::TestCertificates* certs_;
};
testing::TempDir* Updates::shared_ = nullptr;
testing::MinisignKeyPair* Updates::key_ = nullptr;
testing::MinisignKeyPair* Updates::other_ = nullptr;
testing::TestCertificates* Updates::certs_ = nullptr;

TEST_F(Updates, InstallsASignedNewerReleaseAndKeepsThePrevious) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy signature" : "pre-hashed signature");
    // Each round needs an installation still at 0.1.18, so the paths are pointed at a new one
    // before updater() copies exe_.
    testing::TempDir fresh;
    root_ = fresh.path() / "kolvex";
    exe_ = testing::make_install(root_, "0.1.18");
    publish({.legacy = legacy});
    auto u = updater();
    auto offered = u.check();
    ASSERT_TRUE(offered) << offered.error();
    // The result has two layers: a failed check carries an error, while a successful one may hold
    // no offer at all.
    ASSERT_TRUE(offered->has_value());
    EXPECT_EQ((*offered)->version_text, "0.1.19");
    EXPECT_EQ((*offered)->notes, "Fixes");

    auto installed = u.download_and_install("0.1.19");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.1.19");
    EXPECT_EQ(testing::read_file(root_ / "current/VERSION"), "0.1.19\n");
    EXPECT_TRUE(fs::exists(root_ / "versions/0.1.18/bin/kolvex"));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root_ / "versions")) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0.1.18", "0.1.19"}));
  }
}

TEST_F(Updates, KeepsOnlyTheReplacedVersionForRollback) {
  // A third, older version that is neither running nor being replaced; this is the one the install
  // must remove.
  fs::create_directories(root_ / "versions/0.1.17/bin");
  publish({});
  auto u = updater();
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.download_and_install("0.1.19"));
  EXPECT_FALSE(fs::exists(root_ / "versions/0.1.17"));
  EXPECT_TRUE(fs::exists(root_ / "versions/0.1.18"));
}

// A second update before the restart: the program still runs from 0.1.18.
TEST_F(Updates, ASecondUpdateBeforeTheRestartKeepsTheRunningVersion) {
  fs::create_directories(root_ / "versions/0.1.17/bin");
  // The same updater does both rounds with current_version still 0.1.18, as in a program that has
  // not restarted. After the second round three versions remain: 0.1.20 as current, 0.1.19 as the
  // one it replaced, and 0.1.18 as the one running. Removing everything but the new and the
  // replaced version would delete the program in use.
  auto u = updater();
  for (const char* version : {"0.1.19", "0.1.20"}) {
    publish({.version = version});
    auto offered = u.check();
    ASSERT_TRUE(offered && offered->has_value()) << version;
    auto r = u.download_and_install(version);
    ASSERT_TRUE(r) << version << ": " << r.error();
  }
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.1.20");
  EXPECT_TRUE(fs::exists(root_ / "versions/0.1.18/bin/kolvex")) << "the running version was removed";
  EXPECT_TRUE(fs::exists(root_ / "versions/0.1.19/bin/kolvex")) << "the version current named was removed";
  EXPECT_FALSE(fs::exists(root_ / "versions/0.1.17"));
}

// Until the restart the program runs 0.1.18, but 0.1.19 is what it will be.
TEST_F(Updates, AnInstalledUpdateIsNotOfferedAgainBeforeTheRestart) {
  publish({});
  auto u = updater();
  ASSERT_TRUE(u.check());
  ASSERT_TRUE(u.download_and_install("0.1.19"));
  // This updater is told 0.1.18 and has installed nothing itself, so it can learn of 0.1.19 only
  // from the installation on disk.
  auto fresh = updater();
  for (Updater* checker : {&u, &fresh}) {
    auto again = checker->check();
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->has_value()) << "the installed version is offered again";
  }
  // Holding back the installed version must not hide a later one.
  publish({.version = "0.1.20"});
  auto newer = u.check();
  ASSERT_TRUE(newer && newer->has_value());
  EXPECT_EQ((*newer)->version_text, "0.1.20");
}

TEST_F(Updates, OffersNothingForAnOlderOrEqualVersion) {
  // A pre-release sorts before its release, so 0.1.18-rc.1 is older than 0.1.18 and not an update.
  for (const char* version : {"0.1.18", "0.1.17", "0.1.18-rc.1"}) {
    publish({.version = version});
    auto u = updater();
    auto offered = u.check();
    ASSERT_TRUE(offered) << version << ": " << offered.error();
    EXPECT_FALSE(offered->has_value()) << version;
    // The manifest does name this version, but the check made no offer, so asking for it directly
    // must fail as well.
    EXPECT_FALSE(u.download_and_install(version)) << version;
    expect_untouched(version);
  }
}

TEST_F(Updates, RefusesBadManifests) {
  // Well-formed Base64 but not a real signature; that is enough, since these manifests are refused
  // on other grounds before any signature is verified.
  std::string sig = "c2lnbmF0dXJl";
  auto with_platform = [&](Json platforms) {
    return Json{{"version", "0.1.19"}, {"platforms", platforms}}.dump();
  };
  // Each body has one thing wrong with it. The oversized one is valid JSON after 70000 spaces, so
  // only the size limit can refuse it.
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  } cases[] = {
      {"not JSON", "<html>nope</html>", "not a JSON object"},
      {"too large", std::string(70000, ' ') + "{}", "exceeds the limit"},
      {"no version", Json{{"platforms", Json::object()}}.dump(), "no valid version"},
      {"bad version", Json{{"version", "latest"}}.dump(), "no valid version"},
      {"no entry for the platform",
       with_platform({{"darwin-aarch64", {{"url", "https://x/p"}, {"signature", sig}}}}),
       "offers nothing for linux-x86_64"},
      {"package over plain http",
       with_platform({{kPlatform, {{"url", "http://127.0.0.1/p.tar.gz"}, {"signature", sig}}}}), "not https"},
      {"no signature", with_platform({{kPlatform, {{"url", "https://127.0.0.1/p.tar.gz"}}}}), "no signature"},
      {"signature not Base64",
       with_platform({{kPlatform, {{"url", "https://127.0.0.1/p"}, {"signature", "%%%"}}}}), "not Base64"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.body);
    auto u = updater();
    auto r = u.check();
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    expect_untouched(c.name);
  }
}

TEST_F(Updates, FetchesOnlyOverHttpsFromTrustedServers) {
  publish({});
  // The program's own client does not know the test CA.
  Updater plain(UpdaterOptions{.endpoint = server_->url("/latest.json"),
                               .public_key = key_->setting,
                               .current_version = "0.1.18",
                               .platform = kPlatform,
                               .executable = exe_},
                HttpClient::create());
  EXPECT_FALSE(plain.check());

  // Nothing needs to listen on that port: the "not https" text shows that the scheme was refused,
  // where an attempted connection would give a different error.
  auto http_endpoint = updater([](UpdaterOptions& o) { o.endpoint = "http://127.0.0.1:1/latest.json"; });
  auto r = http_endpoint.check();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not https"), std::string::npos) << r.error();

  // The first hop is valid HTTPS and passes, so the rule has to be applied again to the address a
  // redirect leads to.
  server_->server().Get("/moved.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://127.0.0.1:1/latest.json");
  });
  auto redirected = updater([&](UpdaterOptions& o) { o.endpoint = server_->url("/moved.json"); });
  r = redirected.check();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not https"), std::string::npos) << r.error();
}

TEST_F(Updates, RefusesPackagesThatDoNotVerify) {
  // Runs after publish() and replaces its manifest. Cutting 30 characters from the signature text
  // shortens its last line, the global signature; encoding the result again keeps the Base64
  // valid, so the refusal must come from reading the signature itself.
  auto truncate_signature = [&] {
    std::string sig = testing::read_file(dir_.path() / "sig");
    Json manifest = {{"version", "0.1.19"},
                     {"platforms", {{kPlatform, {{"url", server_->url("/pkg.tar.gz")}, {"signature", ""}}}}}};
    testing::write_file(dir_.path() / "sig", sig.substr(0, sig.size() - 30));
    manifest["platforms"][kPlatform]["signature"] = testing::base64_file(dir_.path() / "sig");
    serve_manifest(manifest.dump());
  };
  // after changes what publish() has just set up, so it must run later. The altered and the
  // shortened package are changed in memory before being served, so the HTTP answer is complete
  // and only the signature can tell. The version and platform cases carry genuine signatures and
  // fail on the trusted comment.
  struct Case {
    const char* name;
    Release release;
    std::function<void()> after;
    const char* error;
  } cases[] = {
      {"truncated signature", {}, truncate_signature, "malformed"},
      {"signed by another key", {.key = other_}, {}, "another key"},
      {"signature over other bytes",
       {},
       [&] { package_[package_.size() / 2] ^= 0x10; },
       "signature does not verify"},
      {"older release offered as new", {.comment_version = "0.1.17"}, {}, "not kolvex 0.1.19 linux-x86_64"},
      {"this release's package for another platform",
       {.comment_platform = "darwin-aarch64"},
       {},
       "not kolvex 0.1.19 linux-x86_64"},
      {"package cut short in transit",
       {},
       [&] { package_.resize(package_.size() - 10); },
       "signature does not verify"},
  };
  for (auto& c : cases) {
    publish(c.release);
    if (c.after) c.after();
    auto u = updater();
    auto offered = u.check();
    // The check must succeed in all these cases, since it does not read the package; the refusal
    // belongs to the install step.
    ASSERT_TRUE(offered && offered->has_value()) << c.name;
    auto r = u.download_and_install("0.1.19");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    expect_untouched(c.name);
  }
}

TEST_F(Updates, RefusesSignedButUnsafeOrIncompletePackages) {
  auto entries = testing::release_entries("0.1.19");
  // Adds one entry to an otherwise good release, so that entry is the only cause of the refusal.
  auto with = [&](TarEntry extra) {
    auto e = entries;
    e.push_back(extra);
    return e;
  };
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* error;
  } cases[] = {
      {"climbing path", with({TarEntry::File, "../../escaped", "x"}), "climbing path"},
      {"absolute path", with({TarEntry::File, "/tmp/kolvex-escaped", "x"}), "climbing path"},
      {"link out", with({TarEntry::Symlink, "share/home", "../../../.."}), "links outside"},
      {"huge entry", with({TarEntry::File, "share/big", std::string(2u << 20, '\0')}),
       "unpacks to more than"},
      {"no program", {{TarEntry::File, "VERSION", "0.1.19\n"}}, "holds no program"},
      {"another version inside", testing::release_entries("0.1.17"), "is version \"0.1.17\""},
  };
  for (auto& c : cases) {
    publish({.entries = c.entries});
    // 1 MiB is far above the small cases and below the 2 MiB of zeros. Those compress well, so the
    // package itself downloads and only unpacking goes over the cap. The signatures here are
    // valid, which shows that a signature does not replace the checks on contents.
    auto u = updater([](UpdaterOptions& o) { o.extract_limits.max_total_bytes = 1u << 20; });
    ASSERT_TRUE(u.check()) << c.name;
    auto r = u.download_and_install("0.1.19");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    expect_untouched(c.name);
    EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
  }
}

TEST_F(Updates, RefusesAPackageOverTheDownloadCap) {
  publish({.entries = with_noise()});
  // One byte less than the package, so the limit is tested at its edge. publish() must run first,
  // because the size is taken from package_.
  auto u = updater([&](UpdaterOptions& o) { o.max_package_bytes = package_.size() - 1; });
  ASSERT_TRUE(u.check());
  auto r = u.download_and_install("0.1.19");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("exceeds the limit"), std::string::npos) << r.error();
  expect_untouched("download cap");
}

// A full disk, from the same write calls: a file-size limit makes writes past
// it fail (EFBIG) the way ENOSPC would, while downloading or unpacking.
TEST_F(Updates, AFullDiskLeavesTheInstallationAsItWas) {
  // Both cases use the same 128 KiB limit. 256 KiB of noise stays about that size when packed and
  // fails during the download; 512 KiB of zeros packs small enough to download and fails when
  // written out.
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* error;
  } cases[] = {
      {"while downloading", with_noise(), "could not store the update package"},
      {"while unpacking",
       [] {
         auto e = testing::release_entries("0.1.19");
         e.push_back({TarEntry::File, "share/zeros", std::string(512u << 10, '\0')});
         return e;
       }(),
       "could not unpack"},
  };
  for (auto& c : cases) {
    publish({.entries = c.entries});
    auto u = updater();
    ASSERT_TRUE(u.check()) << c.name;
    struct sigaction ignore {
    }, old{};
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
    // updater can handle.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so the old value can be restored without
    // privileges.
    small.rlim_cur = 128u << 10;
    setrlimit(RLIMIT_FSIZE, &small);
    // The limit holds for the whole process, so it surrounds this one call; publishing and signing
    // write files of their own.
    auto r = u.download_and_install("0.1.19");
    // Restored before the assertions, since a failing ASSERT leaves the test at once and the limit
    // would carry over to later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    expect_untouched(c.name);
  }
}

// The download holds the install for as long as it runs: a server that
// trickles bytes must not hold it for ever.
TEST_F(Updates, ADownloadThatNeverEndsRunsOutOfTime) {
  publish({});
  trickle_ = true;
  // At 20 ms a byte, about 50 bytes arrive within this second, less than the package holds. Data
  // keeps flowing, so only a limit on the total time can end the download.
  auto u = updater([](UpdaterOptions& o) { o.package_timeout = std::chrono::seconds(1); });
  ASSERT_TRUE(u.check());
  auto r = u.download_and_install("0.1.19");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not download the update package: request timed out"), std::string::npos)
      << r.error();
  expect_untouched("download out of time");
}

// What a crashed install left is removed at the next check, but only our own
// names, and never while another install is running.
TEST_F(Updates, RemovesWhatAnInterruptedInstallLeftBehind) {
  fs::path versions = root_ / "versions";
  // Counts names that start with ".download-", dash included, so the plain ".download" file made
  // below is not among them.
  auto downloads = [&] {
    int n = 0;
    for (auto& e : fs::directory_iterator(versions))
      n += e.path().filename().string().starts_with(".download-");
    return n;
  };
  // Another install, on an updater of its own, is downloading.
  publish({});
  trickle_ = true;
  auto busy = updater();
  ASSERT_TRUE(busy.check());
  // EXPECT_FALSE because this download is cut off later and can never finish.
  std::thread other([&] { EXPECT_FALSE(busy.download_and_install("0.1.19")); });
  // Waits up to 30 seconds for the download file to appear. Only then is the other install known
  // to be under way, which the first check below depends on.
  for (int i = 0; i < 3000 && downloads() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  fs::create_directories(versions / ".staging-a1b2c3/bin");
  testing::write_file(versions / ".staging-a1b2c3/bin/kolvex", "half");
  testing::write_file(versions / ".download-d4e5f6", "part of a package");
  fs::create_directories(dir_.path() / "outside");
  testing::write_file(dir_.path() / "outside/keep", "keep");
  // A link with one of our names that points outside: the clean-up must remove the link and leave
  // the directory behind it alone.
  fs::create_directory_symlink(dir_.path() / "outside", versions / ".staging-linked");
  testing::write_file(versions / "notes.txt", "not ours");
  testing::write_file(versions / ".download", "not ours either");

  auto u = updater();
  // The check itself succeeds while the other install runs; it only has to skip the clean-up. The
  // two downloads are the live one and the planted one.
  EXPECT_TRUE(u.check());
  EXPECT_EQ(downloads(), 2) << "removed while another install runs";
  EXPECT_TRUE(fs::exists(versions / ".staging-a1b2c3"));
  cut_ = true;
  // The other install must have ended before the next check, or the clean-up would be skipped
  // again.
  other.join();

  ASSERT_TRUE(u.check());
  // symlink_status looks at the link itself, so a link left behind counts even if its target were
  // gone.
  for (const char* gone : {".staging-a1b2c3", ".download-d4e5f6", ".staging-linked"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(versions / gone))) << gone;
  EXPECT_EQ(testing::read_file(dir_.path() / "outside/keep"), "keep");
  EXPECT_TRUE(fs::exists(versions / "notes.txt"));
  EXPECT_TRUE(fs::exists(versions / ".download"));
  EXPECT_TRUE(fs::exists(versions / "0.1.18/bin/kolvex"));
}

// The file the signature was checked on is the one unpacked: a file put in
// its place once the verification has begun is never read.
TEST_F(Updates, UnpacksTheBytesThatWereVerified) {
  // Large, with the whole-file signature, so the verification takes a while.
  publish({.entries = with_noise(8u << 20), .legacy = true});
  // Kept under root_, on the same filesystem as versions, so that the later rename can replace the
  // download in one step. It is also version 0.1.19, so a check of VERSION would not notice the
  // swap; only the program's text differs.
  fs::path forged = root_ / "forged.tar.gz";
  auto forged_entries = testing::release_entries("0.1.19");
  forged_entries[1].data = "#!/bin/sh\necho forged\n";
  testing::write_tar_gz(forged, forged_entries);

  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // Watching the directory reports opens of the files in it by name. It has to be in place before
  // the download starts, or the first open would be missed and the count would be off.
  ASSERT_GE(::inotify_add_watch(watch, (root_ / "versions").c_str(), IN_OPEN), 0);
  std::atomic<bool> done{false};
  // The first open of the download file creates it; a second is a reader.
  std::thread swapper([&] {
    int opens = 0;
    // Events are read in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buf[4096];
    while (!done) {
      pollfd p{watch, POLLIN, 0};
      // The 20 ms timeout lets the loop notice done when no further events come, so join cannot
      // hang.
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t i = 0; i < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + i);
        // One read can return several events, each followed by a name of its own length. The index
        // moves on before the checks below, so a continue cannot get stuck on the same event.
        i += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        // The tests run left to right, so opens counts only events for the download file: its
        // first open is skipped and the second triggers the swap.
        if (ev->len == 0 || !std::string(ev->name).starts_with(".download-") || ++opens != 2) continue;
        // The rename changes what the name refers to, while a descriptor already open keeps the
        // old file. An updater that opened the path again to unpack would get the forged program.
        fs::rename(forged, root_ / "versions" / ev->name);
        return;
      }
    }
  });
  auto u = updater();
  ASSERT_TRUE(u.check());
  auto r = u.download_and_install("0.1.19");
  // Set before join, because the thread may still be waiting for a second open.
  done = true;
  swapper.join();
  ::close(watch);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::read_file(root_ / "current/bin/kolvex"), "#!/bin/sh\necho kolvex 0.1.19\n");
}

// The package the release tool makes, from a build tree, installed by the
// updater as the program would.
TEST_F(Updates, InstallsThePackageTheReleaseToolMakes) {
  // A minimal build tree with the program, its version and a cache file holding the application
  // identifier; these stand for the output of a real build.
  fs::path build = dir_.path() / "build", out = dir_.path() / "dist";
  fs::create_directories(build);
  testing::write_file(build / "kolvex", "#!/bin/sh\necho kolvex 0.1.19\n");
  fs::permissions(build / "kolvex", fs::perms(0755));
  testing::write_file(build / "VERSION", "0.1.19\n");
  testing::write_file(build / "CMakeCache.txt", "APP_IDENTIFIER:STRING=app.kolvex.test\n");
  testing::run_or_throw(std::string(KOLVEX_SOURCE_DIR) + "/tools/dist.sh --build-dir '" + build.string() +
                        "' --out '" + out.string() + "' --key '" + key_->secret_file.string() +
                        "' --url-base " + server_->url(""));
  // The tool names its package for the machine it runs on, so this test uses the real platform in
  // place of the fixed one and passes it to the updater below.
  const std::string platform(current_platform());
  manifest_ = testing::read_file(out / "latest.json");
  package_ = testing::read_file(out / ("kolvex_0.1.19_" + platform + ".tar.gz"));
  // The path has to match the one the tool wrote into latest.json after the URL base, or the
  // download would not find the package.
  server_->server().Get("/v0.1.19/kolvex_0.1.19_" + platform + ".tar.gz",
                        [this](const httplib::Request&, httplib::Response& res) {
                          res.set_content(package_, "application/gzip");
                        });
  auto u = updater([&](UpdaterOptions& o) { o.platform = platform; });
  auto offered = u.check();
  ASSERT_TRUE(offered && offered->has_value()) << (offered ? "nothing offered" : offered.error());
  auto r = u.download_and_install("0.1.19");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/0.1.19");
  EXPECT_EQ(testing::read_file(root_ / "current/bin/kolvex"), "#!/bin/sh\necho kolvex 0.1.19\n");
  // The build tree made above has no such file, so it must have been added by the release tool.
  EXPECT_TRUE(fs::exists(root_ / "current/install.sh"));
}

TEST_F(Updates, RefusesToInstallOutsideAPerUserInstallation) {
  publish({});
  testing::TempDir build;
  fs::create_directories(build.path() / "build");
  testing::write_file(build.path() / "build/kolvex", "");
  // This program does not sit in a versions directory. The check still works there; only the
  // install is refused.
  auto u = updater([&](UpdaterOptions& o) { o.executable = build.path() / "build/kolvex"; });
  ASSERT_TRUE(u.check());
  auto r = u.download_and_install("0.1.19");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNotUpdatable);
}

TEST_F(Updates, InstallsOnlyWhatTheLastCheckOffered) {
  publish({});
  auto u = updater();
  // Without an earlier check there is no offer to install, even though the server has a valid
  // release.
  auto r = u.download_and_install("0.1.19");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("check again"), std::string::npos);
  ASSERT_TRUE(u.check());
  // An offer covers one version: after 0.1.19 was offered, asking for 0.1.20 must fail and leave
  // the installation alone.
  EXPECT_FALSE(u.download_and_install("0.1.20"));
  expect_untouched("not offered");
}

}  // namespace
}  // namespace kolvex::update
