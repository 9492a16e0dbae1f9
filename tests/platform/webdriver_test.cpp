// Drives the real window through WebKitWebDriver: the page calls the core
// through the injected API, frames of other origins are shut out, local
// storage persists, and a second launch hands its link to the running window.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/json.hpp"
#include "update/fixtures.hpp"
#include "update/manifest.hpp"

extern char** environ;

namespace kolvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A private home for one run of the program: data, cache and runtime dirs.
struct Home {
  fs::path root;
  fs::path path_prefix;  // searched before PATH when set
  std::vector<std::string> extra_env;
  Home() {
    char tmpl[] = "/tmp/kolvex-window-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
  }
  ~Home() { if (!std::getenv("KOLVEX_KEEP")) fs::remove_all(root); }
  std::vector<std::string> env() const {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0) continue;
      if (!path_prefix.empty() && kv.rfind("PATH=", 0) == 0) kv = "PATH=" + path_prefix.string() + ":" + kv.substr(5);
      out.push_back(kv);
    }
    out.push_back("HOME=" + root.string());
    out.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    out.push_back("XDG_DATA_HOME=" + (root / "data").string());
    out.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    out.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    out.insert(out.end(), extra_env.begin(), extra_env.end());
    return out;
  }
};

// A child process with its output in a file; killed if still running at the end.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // own group: its children stop with it
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    if (posix_spawnp(&pid_, a[0], &actions, &attr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~Process() { stop(); }

  // The exit status, or -1 when it did not end in time.
  int wait_exit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (wait_exit(5s) == -1 && pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// One WebDriver session on the program; the driver starts and ends it.
class Session {
 public:
  Session(const Home& home, std::vector<std::string> extra_args = {}, const std::string& binary = KOLVEX_TEST_APP)
      : port_(free_port()),
        log_(home.root / "driver.log"),
        driver_({"WebKitWebDriver", "--port=" + std::to_string(port_)}, home.env(), log_),
        http_("127.0.0.1", port_) {
    http_.set_read_timeout(60, 0);
    for (int i = 0; i < 100; ++i) {
      if (auto r = http_.Get("/status"); r && r->status == 200) break;
      std::this_thread::sleep_for(100ms);
    }
    std::vector<std::string> args = {"--automation"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    Json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"browserName", "KOLVEX"},
                     {"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}}}};
    Json reply = call("POST", "/session", caps);
    if (reply.contains("value") && reply["value"].is_object()) id_ = reply["value"].value("sessionId", "");
    if (id_.empty()) ADD_FAILURE() << "no session: " << reply.dump() << "\n" << read_text(log_);
  }

  ~Session() {
    if (!id_.empty()) call("DELETE", "/session/" + id_, nullptr);
    driver_.stop();
  }

  bool ok() const { return !id_.empty(); }
  const fs::path& log() const { return log_; }

  // Runs `body` as an async function in the page and answers what it returns.
  Json run(const std::string& body) {
    std::string script = "const done = arguments[arguments.length - 1];\n(async () => {\n" + body +
                         "\n})().then(done, (e) => done({ thrown: String(e) }));";
    Json reply = call("POST", "/session/" + id_ + "/execute/async", {{"script", script}, {"args", Json::array()}});
    return reply.contains("value") ? reply["value"] : reply;
  }

  void screenshot(const fs::path& path) {
    Json reply = call("GET", "/session/" + id_ + "/screenshot", nullptr);
    if (!reply.contains("value") || !reply["value"].is_string()) return;
    std::string b64 = reply["value"].get<std::string>(), out;
    int val = 0, bits = -8;
    for (unsigned char c : b64) {
      const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      const char* p = std::strchr(tbl, c);
      if (!p || c == 0) continue;
      val = (val << 6) + static_cast<int>(p - tbl);
      bits += 6;
      if (bits >= 0) {
        out.push_back(static_cast<char>((val >> bits) & 0xFF));
        bits -= 8;
      }
    }
    std::ofstream(path, std::ios::binary) << out;
  }

 private:
  Json call(const std::string& method, const std::string& path, const Json& body) {
    httplib::Result r = method == "GET"      ? http_.Get(path)
                        : method == "DELETE" ? http_.Delete(path)
                                             : http_.Post(path, body.dump(), "application/json");
    if (!r) return Json{{"error", "no answer from the driver"}};
    Json j = Json::parse(r->body, nullptr, false);
    return j.is_discarded() ? Json{{"error", r->body}} : j;
  }

  int port_;
  fs::path log_;
  Process driver_;
  httplib::Client http_;
  std::string id_;
};

TEST(ShellBridge, PageCallsCommandsAndRefusalsRejectWithText) {
  Home home;
  Session s(home);
  ASSERT_TRUE(s.ok());
  Json r = s.run(R"JS(
    const api = window.__KOLVEX__;
    const out = { globals: typeof api + ' ' + typeof window.__KOLVEX_IPC__ };
    const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ error: e, type: typeof e }));
    out.version = await settle(api.app.getVersion());
    out.unknown = await settle(api.core.invoke('no_such_command', {}));
    out.exit = await settle(api.process.exit(0));
    out.openFile = await settle(api.opener.openUrl('file:///etc/passwd'));
    out.httpPlain = await settle(api.http.fetch('http://kolvex.app/'));
    out.httpOther = await settle(api.http.fetch('https://example.org/'));
    const invoke = api.core.invoke;
    out.syncBefore = await settle(invoke('get_sync_enabled'));
    out.setSync = await settle(invoke('set_sync_enabled', { enabled: true }));
    out.syncAfter = await settle(invoke('get_sync_enabled'));
    out.badArgs = await settle(invoke('set_sync_enabled', { enabled: 'true' }));
    const board = { id: 'b1', name: 'Jazz', is_default: false, position: 2 };
    out.dbSet = await settle(invoke('db_set', { table: 'boards', data: board, userId: 'local-user' }));
    out.dbGetAll = await settle(invoke('db_get', { table: 'boards', userId: 'local-user' }));
    out.dbGetOne = await settle(invoke('db_get', { table: 'boards', userId: 'local-user', key: 'b1' }));
    out.dbGetBad = await settle(invoke('db_get', { table: 'nope', userId: 'local-user' }));
    out.playing = await settle(invoke('audio_is_playing'));
    const payload = await fetch('/app.txt?_rsc=abc');
    out.payloadType = payload.headers.get('content-type');
    out.payload = await payload.text();
    return out;
  )JS");
  EXPECT_EQ(r["globals"], "object object") << r.dump();
  EXPECT_EQ(r["version"]["value"], "0.1.18") << r.dump();
  EXPECT_EQ(r["unknown"]["error"], "command no_such_command not found") << r.dump();
  EXPECT_EQ(r["unknown"]["type"], "string");
  EXPECT_EQ(r["exit"]["error"], "plugin:process|exit not allowed on window main") << r.dump();
  EXPECT_EQ(r["openFile"]["error"], "not allowed to open this address") << r.dump();
  for (const char* k : {"httpPlain", "httpOther"}) {
    ASSERT_TRUE(r[k].contains("error")) << r.dump();
    EXPECT_NE(r[k]["error"].get<std::string>().find("not allowed"), std::string::npos) << r.dump();
  }
  EXPECT_EQ(r["syncBefore"]["value"], false) << r.dump();
  EXPECT_EQ(r["setSync"]["value"], nullptr) << r.dump();
  EXPECT_EQ(r["syncAfter"]["value"], true) << r.dump();
  ASSERT_TRUE(r["badArgs"].contains("error")) << r.dump();
  EXPECT_NE(r["badArgs"]["error"].get<std::string>().find("enabled"), std::string::npos);
  EXPECT_EQ(r["dbSet"]["value"], nullptr) << r.dump();
  ASSERT_TRUE(r["dbGetAll"]["value"].is_array()) << r.dump();
  ASSERT_EQ(r["dbGetAll"]["value"].size(), 1u) << r.dump();
  EXPECT_EQ(r["dbGetAll"]["value"][0]["name"], "Jazz");
  EXPECT_EQ(r["dbGetAll"]["value"][0]["position"], 2);
  EXPECT_EQ(r["dbGetOne"]["value"]["id"], "b1") << r.dump();
  EXPECT_EQ(r["dbGetBad"]["error"], "Invalid table name: nope") << r.dump();
  EXPECT_EQ(r["playing"]["value"], false) << r.dump();
  EXPECT_EQ(r["payloadType"], "text/plain");
  EXPECT_EQ(r["payload"], "0:[\"app\",\"route data\"]\n");
  if (const char* shot = std::getenv("KOLVEX_SCREENSHOT")) s.screenshot(shot);
}

// A loopback server of another origin, stopped when the test ends.
struct FrameServer {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  void start() {
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~FrameServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

TEST(ShellBridge, FrameOfAnotherOriginCannotInvoke) {
  FrameServer frames;
  frames.server.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"HTML(<!DOCTYPE html><script>
      (async () => {
        const out = { api: typeof window.__KOLVEX__, ipc: typeof window.__KOLVEX_IPC__ };
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kolvex;
        out.handler = !!h;
        if (h) {
          try {
            out.reply = JSON.parse(await h.postMessage(JSON.stringify(
              { id: 1, cmd: 'set_sync_enabled', args: { enabled: true }, token: 'guessed' })));
          } catch (e) { out.reply = String(e); }
        }
        parent.postMessage(out, '*');
      })();
    </script>)HTML",
                    "text/html");
  });
  frames.start();

  Home home;
  {
    Session s(home);
    ASSERT_TRUE(s.ok());
    Json r = s.run(R"JS(
      const got = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
      const frame = document.createElement('iframe');
      frame.src = 'http://127.0.0.1:)JS" + std::to_string(frames.port) + R"JS(/frame.html';
      document.body.appendChild(frame);
      const out = await Promise.race([got, new Promise((r) => setTimeout(() => r({ timeout: true }), 15000))]);
      out.syncAfter = await window.__KOLVEX__.core.invoke('get_sync_enabled');
      return out;
    )JS");
    EXPECT_EQ(r["api"], "undefined") << r.dump();
    EXPECT_EQ(r["ipc"], "undefined") << r.dump();
    if (r.value("handler", false)) {
      ASSERT_TRUE(r["reply"].is_object()) << r.dump();
      EXPECT_EQ(r["reply"]["ok"], false);
      EXPECT_EQ(r["reply"]["error"], "command set_sync_enabled not allowed from this page");
    }
    EXPECT_EQ(r["syncAfter"], false) << r.dump();
  }
}

// The window shows only the program's pages: a link followed to an outside
// address, and mailto: or tel: set as the window's location, go to the open
// rule (here a recording xdg-open) before WebKit requests anything.
TEST(ShellWindow, OutsideNavigationsOpenOutsideWithoutLoading) {
  FrameServer outside;
  std::atomic<int> hits{0};
  outside.server.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<!DOCTYPE html><title>outside</title>", "text/html");
  });
  outside.start();
  Home home;
  home.path_prefix = home.root / "bin";
  fs::create_directories(home.path_prefix);
  const fs::path opened = home.root / "opened.txt";
  std::ofstream(home.path_prefix / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(home.path_prefix / "xdg-open", fs::perms(0755));

  Session s(home);
  ASSERT_TRUE(s.ok());
  const std::string page = "http://127.0.0.1:" + std::to_string(outside.port) + "/page";
  Json r = s.run(R"JS(
    const pause = () => new Promise((r) => setTimeout(r, 300));
    const a = document.createElement('a');
    a.href = ')JS" + page + R"JS(';
    document.body.appendChild(a);
    a.click();
    await pause();
    for (const target of ['mailto:someone@example.com', 'tel:123456', 'file:///etc/passwd']) {
      location.href = target;
      await pause();
    }
    return location.href;
  )JS");
  // The page was never replaced, so the script ran to its end.
  ASSERT_TRUE(r.is_string()) << r.dump();
  EXPECT_EQ(r.get<std::string>().rfind("kolvex-app://localhost/", 0), 0u) << r.dump();
  std::string lines;
  for (int i = 0; i < 100; ++i) {
    lines = read_text(opened);
    if (std::count(lines.begin(), lines.end(), '\n') >= 3) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(lines, page + "\nmailto:someone@example.com\ntel:123456\n");
  EXPECT_EQ(hits.load(), 0);
}

TEST(ShellBridge, LocalStorageSurvivesARestart) {
  Home home;
  {
    Session s(home);
    ASSERT_TRUE(s.ok());
    // The driver kills the program when the session ends; give the storage
    // process the moment it takes to commit, as closing the window does.
    Json r = s.run(
        "localStorage.setItem('kolvex-theme', 'dark');"
        "await new Promise((r) => setTimeout(r, 1500));"
        "return localStorage.getItem('kolvex-theme');");
    EXPECT_EQ(r, "dark");
  }
  struct stat st {};
  ASSERT_EQ(::stat((home.root / "data" / "app.kolvex.reader").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    Session s(home);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.run("return localStorage.getItem('kolvex-theme');"), "dark");
  }
}

TEST(ShellBridge, SecondLaunchHandsItsLinkToTheRunningWindow) {
  Home home;
  const std::string launch_link = "kolvex://auth/callback#access_token=launch-secret";
  const std::string link = "kolvex://auth/callback?code=x#t=y";
  Session s(home, {launch_link});
  ASSERT_TRUE(s.ok());
  Json current = s.run(R"JS(
    window.__links = [];
    await window.__KOLVEX__.event.listen('deep-link-received', (e) => window.__links.push(e.payload));
    return await window.__KOLVEX__.deepLink.getCurrent();
  )JS");
  EXPECT_EQ(current, Json::array({launch_link}));

  Process second({KOLVEX_TEST_APP, link}, home.env(), home.root / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(15s), 0) << read_text(home.root / "second.log");

  Json got = s.run(R"JS(
    for (let i = 0; i < 100 && window.__links.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    return window.__links;
  )JS");
  EXPECT_EQ(got, Json::array({link}));

  const std::string first_log = read_text(s.log());
  const std::string second_log = read_text(home.root / "second.log");
  EXPECT_NE(first_log.find("Single instance: forwarding deep link: kolvex://auth/callback"), std::string::npos)
      << first_log;
  for (const std::string& log : {first_log, second_log}) {
    EXPECT_EQ(log.find("code=x"), std::string::npos) << log;
    EXPECT_EQ(log.find("t=y"), std::string::npos) << log;
    EXPECT_EQ(log.find("launch-secret"), std::string::npos) << log;
  }
  EXPECT_NE(first_log.find("Initializing database at: "), std::string::npos) << first_log;
  EXPECT_EQ(second_log.find("Initializing database"), std::string::npos) << second_log;
}

// The processes whose program is `exe`.
std::vector<pid_t> processes_of(const fs::path& exe) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path() / "exe", ec);
    if (!ec && target == exe) out.push_back(std::stoi(e.path().filename()));
  }
  return out;
}

// Whether the process has ended (gone, or a zombie its parent has not reaped).
bool process_ended(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

// Closing the window while page calls still wait on the network ends the
// process at once and cleanly: nothing runs on against freed state.
TEST(ShellWindow, EndsPromptlyWithWorkInFlight) {
  FrameServer slow;
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  slow.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++started;
    for (int i = 0; i < 400 && !release; ++i) std::this_thread::sleep_for(50ms);
    res.set_content("<!DOCTYPE html><title>late</title>", "text/html");
  });
  slow.start();
  Home home;
  Session s(home);
  ASSERT_TRUE(s.ok());
  s.run("for (let i = 0; i < 4; i++) window.__KOLVEX__.core.invoke('fetch_og_metadata', { url: "
        "'http://127.0.0.1:" + std::to_string(slow.port) + "/slow' }).catch(() => {});"
        "await new Promise((r) => setTimeout(r, 1000)); return true;");
  EXPECT_GT(started.load(), 0);
  auto pids = processes_of(fs::canonical(KOLVEX_TEST_APP));
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], SIGTERM);
  bool ended = false;
  for (int i = 0; i < 150 && !ended; ++i) {
    std::this_thread::sleep_for(100ms);
    ended = process_ended(pids[0]);
  }
  release = true;
  const std::string log = read_text(s.log());
  EXPECT_TRUE(ended) << log;
  EXPECT_NE(log.find("kolvex_lib: exiting"), std::string::npos) << log;
  for (const char* crash : {"AddressSanitizer", "Segmentation fault", "terminate called", "Aborted"})
    EXPECT_EQ(log.find(crash), std::string::npos) << log;
}

// An installed 0.1.18 is offered a signed 0.1.19 over loopback HTTPS: the
// banner comes, "Later" hides it until the page reloads, "Update & Restart"
// installs the new version and the program comes back as it, on the same
// data, holding the single instance once.
TEST(UpdateJourney, BannerInstallsAndRestartsIntoTheNewVersion) {
  Home home;
  fs::path root = home.root / "data" / "kolvex";
  fs::path bin = root / "versions" / "0.1.18" / "bin";
  fs::create_directories(bin);
  fs::copy_file(KOLVEX_UPDATE_TEST_APP, bin / "kolvex");
  testing::write_file(root / "versions" / "0.1.18" / "VERSION", "0.1.18\n");
  fs::create_symlink("versions/0.1.18", root / "current");

  auto certs = testing::make_test_certificates(home.root);
  auto key = testing::make_minisign_key(home.root, "release");
  fs::path pkg = home.root / "kolvex_0.1.19.tar.gz";
  testing::write_tar_gz(pkg, {{testing::TarEntry::Dir, "bin", "", 0755},
                              {testing::TarEntry::File, "bin/kolvex", testing::read_file(KOLVEX_UPDATE_TEST_APP), 0755},
                              {testing::TarEntry::File, "VERSION", "0.1.19\n", 0644}});
  const std::string platform(update::current_platform());
  testing::minisign_sign(key, pkg, "kolvex 0.1.19 " + platform);
  testing::TestHttpsServer server(certs);
  const std::string package = testing::read_file(pkg);
  const std::string manifest =
      Json{{"version", "0.1.19"},
           {"platforms", {{platform, {{"url", server.url("/pkg.tar.gz")},
                                      {"signature", testing::base64_file(pkg.string() + ".minisig")}}}}}}
          .dump();
  server.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.server().Get("/pkg.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/gzip");
  });
  home.extra_env = {"KOLVEX_TEST_UPDATE_ENDPOINT=" + server.url("/latest.json"),
                    "KOLVEX_TEST_UPDATE_KEY=" + key.setting, "KOLVEX_TEST_UPDATE_CA=" + certs.ca.string(),
                    // The real site fetches the built-in feeds: through a dead
                    // loopback proxy they fail without leaving the machine.
                    "http_proxy=http://127.0.0.1:9", "https_proxy=http://127.0.0.1:9",
                    "HTTPS_PROXY=http://127.0.0.1:9", "ALL_PROXY=http://127.0.0.1:9", "no_proxy=127.0.0.1",
                    "NO_PROXY=127.0.0.1"};

  Session s(home, {}, (root / "current" / "bin" / "kolvex").string());
  ASSERT_TRUE(s.ok());
  // Short scripts, polled: a page that moves on (the start page to /app, a
  // reload) ends any script running in it.
  auto banner_shown = [&] {
    for (int i = 0; i < 120; ++i) {
      Json r = s.run("return document.body.innerText.includes('Version 0.1.19 is ready to install');");
      if (r == true) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  };
  const std::string click = R"JS(
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === NAME);
    if (!button) return false;
    setTimeout(() => button.click(), 50);
    return true;
  )JS";
  auto press = [&](const std::string& name) {
    std::string js = click;
    js.replace(js.find("NAME"), 4, Json(name).dump());
    return s.run(js) == true;
  };
  ASSERT_TRUE(banner_shown()) << read_text(s.log());
  ASSERT_TRUE(press("Later"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(s.run("return document.body.innerText.includes('Update Available');"), false);
  s.run("setTimeout(() => location.reload(), 50); return true;");
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(banner_shown()) << "no banner after the reload";
  ASSERT_TRUE(press("Update & Restart"));

  fs::path new_exe = root / "versions" / "0.1.19" / "bin" / "kolvex";
  std::vector<pid_t> running;
  for (int i = 0; i < 600 && running.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    running = processes_of(new_exe);
  }
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.1.19");
  ASSERT_EQ(running.size(), 1u) << read_text(s.log());
  EXPECT_TRUE(fs::exists(root / "versions" / "0.1.18" / "bin" / "kolvex"));

  // The new image holds the single instance: a further launch hands over.
  std::this_thread::sleep_for(2s);
  Process third({(root / "current" / "bin" / "kolvex").string(), "kolvex://auth/callback?code=x"}, home.env(),
                home.root / "third.log");
  EXPECT_EQ(third.wait_exit(30s), 0) << read_text(home.root / "third.log");
  // Same data: the new image has the one store open.
  const fs::path db = home.root / "data" / "app.kolvex.reader" / "kolvex.db";
  bool store_open = false;
  for (int i = 0; i < 100 && !store_open; ++i) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(running[0]) + "/fd", ec))
      if (fs::read_symlink(fd.path(), ec) == db) store_open = true;
    if (!store_open) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(store_open) << "the new version did not open " << db;
  for (pid_t pid : running) ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace kolvex
