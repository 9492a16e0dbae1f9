// A WebDriver session on the real program under the virtual display, with a
// private home for its data, and the child processes it needs. Shared by the
// window tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/http_text.hpp"
#include "support/json.hpp"

extern char** environ;

namespace kolvex::window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// An RSS pubDate for `at`. The feed servers answer on many threads at once,
// so this formats through gmtime_r, never gmtime's shared buffer.
inline std::string rss_date(std::chrono::system_clock::time_point at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return date;
}

// Page helpers a script may start with: sleep, until (polls a test, which may
// be async, until it holds or throws after `ms`), byText (the element of `selector` whose
// trimmed text is `text`), shown (the elements of `selector` that are laid out).
inline const std::string kPageHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, fn, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      let value;
      try { value = await fn(); } catch (e) { value = null; }
      if (value) return value;
      if (Date.now() > end) throw 'timed out waiting for ' + what;
      await sleep(50);
    }
  };
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
  // The page renders hidden under the start-up splash before it shows: only
  // laid-out elements count as on screen.
  const shown = (selector, root = document) => [...root.querySelectorAll(selector)].filter((e) => e.getClientRects().length > 0);
)JS";

// A menu item (any role=menuitem*) whose trimmed text is `text`, as a page
// expression.
inline std::string menu_item(const std::string& text) {
  return "[...document.querySelectorAll('[role^=menuitem]')].find((m) => m.textContent.trim() === " +
         Json(text).dump() + ")";
}

// The loopback TCP port process `pid` listens on, or 0 while it has none:
// the driver binds port 0 and does not say which port it got.
inline int listening_port(pid_t pid) {
  std::vector<std::string> sockets;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) sockets.push_back(target.substr(8, target.size() - 9));
  }
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the header
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && std::find(sockets.begin(), sockets.end(), inode) != sockets.end())
      return std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
  }
  return 0;
}

// The first column of the first row `sql` (with `param` bound to its one
// parameter) answers from the SQLite file at `path`, as text; "" when there
// is none. A blob is read as the UTF-16 text the webview stores values in.
inline std::string first_value(const fs::path& path, const std::string& sql, const std::string& param) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(st, 1, param.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      if (sqlite3_column_type(st, 0) == SQLITE_BLOB) {
        const auto* units = static_cast<const char*>(sqlite3_column_blob(st, 0));
        out = convert_to_utf8({units, static_cast<std::size_t>(sqlite3_column_bytes(st, 0))}, "UTF-16LE")
                  .value_or("");
      } else if (const unsigned char* text = sqlite3_column_text(st, 0)) {
        out = reinterpret_cast<const char*>(text);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// Waits up to 30 s for `done`. The driver ends the program without a close,
// which gives the webview no moment to write what the page stored: a run
// waits for the page's writes to reach the disk before it ends.
inline bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

// A private home for one run of the program: data, cache and runtime dirs.
// Kept when KOLVEX_KEEP is set.
struct Home {
  fs::path root;
  Home() {
    char tmpl[] = "/tmp/kolvex-window-XXXXXX";
    root = ::mkdtemp(tmpl);
    fs::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
  }
  ~Home() {
    if (!std::getenv("KOLVEX_KEEP")) fs::remove_all(root);
  }
  // What the webview has written to disk for `key` in the local storage of
  // the program's pages ("" when nothing): one SQLite file per origin.
  std::string local_storage(const std::string& key) const {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root / "data", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() != ".localstorage") continue;
      std::string value = first_value(it->path(), "SELECT value FROM ItemTable WHERE key = ?", key);
      if (!value.empty()) return value;
    }
    return "";
  }
  // The environment of a run: this process's, with the home's directories
  // and `extra` ("NAME=value", replacing a variable of that name) added.
  // Whatever the program would fetch from beyond loopback (the update check,
  // the backend's probe, sources a test left out) goes to a loopback proxy
  // where nothing answers, and fails without leaving the machine.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> out;
    auto replaced = [&](const std::string& kv) {
      for (const auto& x : extra)
        if (kv.compare(0, kv.find('=') + 1, x, 0, x.find('=') + 1) == 0) return true;
      return false;
    };
    const std::vector<std::string> proxies = {"http_proxy=", "HTTP_PROXY=", "https_proxy=", "HTTPS_PROXY=",
                                              "all_proxy=",  "ALL_PROXY=",  "no_proxy=",    "NO_PROXY="};
    auto proxy = [&](const std::string& kv) {
      return std::any_of(proxies.begin(), proxies.end(), [&](const auto& p) { return kv.rfind(p, 0) == 0; });
    };
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.rfind("HOME=", 0) == 0 || kv.rfind("XDG_", 0) == 0 || proxy(kv) || replaced(kv)) continue;
      out.push_back(kv);
    }
    out.push_back("HOME=" + root.string());
    out.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    out.push_back("XDG_DATA_HOME=" + (root / "data").string());
    out.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    out.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
    for (const std::string& p : proxies) {
      const std::string kv =
          p + (p.rfind("no", 0) == 0 || p.rfind("NO", 0) == 0 ? "127.0.0.1,localhost" : "http://127.0.0.1:9");
      if (!replaced(kv)) out.push_back(kv);
    }
    out.insert(out.end(), extra.begin(), extra.end());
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
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// One WebDriver session on `binary`; the driver starts and ends it. The
// program gets --automation, `extra_args`, and the home's environment with
// `extra_env` added.
class Session {
 public:
  Session(const Home& home, const std::string& binary, std::vector<std::string> extra_args = {},
          const std::vector<std::string>& extra_env = {})
      : log_(home.root / "driver.log"),
        driver_({"WebKitWebDriver", "--port=0"}, home.env(extra_env), log_),
        port_(driver_port()),
        http_("127.0.0.1", port_) {
    http_.set_read_timeout(150, 0);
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
    // Scripts wait in the page for what they check; a busy machine is slow.
    else
      call("POST", "/session/" + id_ + "/timeouts", {{"script", 120000}});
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
    Json reply =
        call("POST", "/session/" + id_ + "/execute/async", {{"script", script}, {"args", Json::array()}});
    return reply.contains("value") ? reply["value"] : reply;
  }

  // Clicks the first element matching `css` as a user would, through real
  // input events; false when there is no such element or the driver refuses
  // the click (its answer goes to the test's output).
  bool click(const std::string& css) {
    const std::string element = find(css);
    if (element.empty()) return false;
    Json reply = call("POST", "/session/" + id_ + "/element/" + element + "/click", Json::object());
    if (reply.contains("value") && reply["value"].is_null()) return true;
    std::cerr << "click on " << css << " refused: " << reply.dump() << "\n";
    return false;
  }

  // Clicks, as a user would, the element an expression of the page finds
  // (with kPageHelpers in scope), waiting up to 30 s for it to appear and for
  // its box to hold still. A page still settling (images, fonts, a list
  // growing above) can move or replace it between the look and the press;
  // like a user, the click then looks again and retries.
  bool click_found(const std::string& expression) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      Json marked = run(kPageHelpers + R"JS(
        document.querySelectorAll('[data-webdriver-target]').forEach((e) => e.removeAttribute('data-webdriver-target'));
        const found = await until('the element', () => )JS" +
                        expression + R"JS(, 30000).catch(() => null);
        if (!found) return false;
        const frame = () => new Promise((r) => { requestAnimationFrame(() => r()); setTimeout(r, 100); });
        let last = '';
        for (let still = 0, i = 0; still < 3 && i < 100; i++) {
          await frame();
          const box = found.getBoundingClientRect();
          const now = [box.x, box.y, box.width, box.height].join();
          still = now === last ? still + 1 : 0;
          last = now;
        }
        found.setAttribute('data-webdriver-target', '');
        return true;
      )JS");
      if (marked != true) return false;
      if (click("[data-webdriver-target]")) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // Opens the sidebar's account menu (the row showing `account`) and picks
  // its item `item`, as a user would; false when either is not there.
  bool choose_account_menu_item(const std::string& account, const std::string& item) {
    return click_found(
               "[...document.querySelectorAll('nav[aria-label=Sidebar] button')].find((b) => "
               "b.textContent.includes(" +
               Json(account).dump() + "))") &&
           click_found(menu_item(item));
  }

  // Types `text` into the first element matching `css` through key events.
  bool type(const std::string& css, const std::string& text) {
    const std::string element = find(css);
    if (element.empty()) return false;
    Json reply = call("POST", "/session/" + id_ + "/element/" + element + "/value", {{"text", text}});
    return reply.contains("value") && reply["value"].is_null();
  }

  // The window as painted, a base64 PNG ("" when the driver gives none).
  // The driver answers after the page's next rendering update, which a page
  // at rest never has: a dot in a corner, too faint to see, changes each
  // frame until the picture is taken.
  std::string screenshot_base64() {
    run(R"JS(
      const dot = document.createElement('div');
      dot.setAttribute('data-webdriver-repaint', '');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.documentElement.appendChild(dot);
      let frame = 0;
      const tick = () => {
        if (!dot.isConnected) return;
        dot.style.backgroundColor = `rgba(0, 0, 0, ${++frame % 2 ? 0.01 : 0.02})`;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return true;
    )JS");
    Json reply = call("GET", "/session/" + id_ + "/screenshot", nullptr);
    run("document.querySelectorAll('[data-webdriver-repaint]').forEach((d) => d.remove()); return true;");
    if (!reply.contains("value") || !reply["value"].is_string()) return "";
    return reply["value"].get<std::string>();
  }

  // Saves the window as a PNG at `path`; a window the driver cannot picture
  // fails the test.
  void screenshot(const fs::path& path) {
    const std::string b64 = screenshot_base64();
    if (b64.empty()) {
      ADD_FAILURE() << "no screenshot for " << path;
      return;
    }
    std::string out;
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
  std::string find(const std::string& css) {
    Json found = call("POST", "/session/" + id_ + "/element", {{"using", "css selector"}, {"value", css}});
    if (!found.contains("value") || !found["value"].is_object() || found["value"].empty()) return "";
    return found["value"].begin().value().get<std::string>();
  }

  Json call(const std::string& method, const std::string& path, const Json& body) {
    httplib::Result r = method == "GET"      ? http_.Get(path)
                        : method == "DELETE" ? http_.Delete(path)
                                             : http_.Post(path, body.dump(), "application/json");
    if (!r) return Json{{"error", "no answer from the driver"}};
    Json j = Json::parse(r->body, nullptr, false);
    return j.is_discarded() ? Json{{"error", r->body}} : j;
  }

  // The port the driver got; 0, and the test failed, when it never listened.
  int driver_port() {
    for (int i = 0; i < 200 && driver_.started(); ++i) {
      if (int port = listening_port(driver_.pid())) return port;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << "the driver did not listen:\n" << read_text(log_);
    return 0;
  }

  fs::path log_;
  Process driver_;
  int port_;
  httplib::Client http_;
  std::string id_;
};

// Runs `body` until it answers something other than null, or the time is up.
inline Json poll(Session& s, const std::string& body, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  Json r;
  do {
    r = s.run(body);
    if (!r.is_null() && !(r.is_object() && r.contains("error"))) return r;
    std::this_thread::sleep_for(200ms);
  } while (std::chrono::steady_clock::now() < end);
  return r;
}

// A server on loopback for the page to reach, stopped when the test ends.
struct LoopbackServer {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  void start() {
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~LoopbackServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

}  // namespace kolvex::window_test
