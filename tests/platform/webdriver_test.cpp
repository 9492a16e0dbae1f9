// Drives the real window through WebKitWebDriver: the page calls the core
// through the injected API, frames of other origins are shut out, local
// storage persists, and a second launch hands its link to the running window.
#include <algorithm>
#include <atomic>
#include <sstream>

#include "update/fixtures.hpp"
#include "update/manifest.hpp"
#include "webdriver_session.hpp"
#ifdef KOLVEX_SIGNIN_PORT
#include "support/test_backend.hpp"
#endif

namespace kolvex {
namespace {

using namespace window_test;

// Runs one script that gathers the outcome of each call into a single object, then checks that
// object field by field in C++. A refusal is therefore data to compare and does not end the
// script, and the calls before it in the script set the state that the later ones read.
TEST(ShellBridge, PageCallsCommandsAndRefusalsRejectWithText) {
  Home home;
  Session s(home, KOLVEX_TEST_APP);
  ASSERT_TRUE(s.ok());
  // `settle` turns a promise into a plain object whichever way it ends: a call that resolves with
  // false gives { value: false }, one that rejects with text gives { error: "...", type: "string"
  // }. Without it the first refusal would reject the whole script and the outcomes after it would
  // be lost.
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
  // The version is a literal, so it has to move together with the version the tested program
  // reports.
  EXPECT_EQ(r["version"]["value"], "0.1.18") << r.dump();
  EXPECT_EQ(r["unknown"]["error"], "command no_such_command not found") << r.dump();
  EXPECT_EQ(r["unknown"]["type"], "string");
  EXPECT_EQ(r["exit"]["error"], "plugin:process|exit not allowed on window main") << r.dump();
  EXPECT_EQ(r["openFile"]["error"], "not allowed to open this address") << r.dump();
  // One address is plain http on the program's own host name, the other is https on a foreign
  // host; both have to be refused. Only the words "not allowed" are compared, so the rest of the
  // message may change. `contains` is asserted first because reading a missing key as a string
  // would throw.
  for (const char* k : {"httpPlain", "httpOther"}) {
    ASSERT_TRUE(r[k].contains("error")) << r.dump();
    EXPECT_NE(r[k]["error"].get<std::string>().find("not allowed"), std::string::npos) << r.dump();
  }
  // The setting is read on both sides of the write: false, then true. The first read shows that a
  // fresh home starts with it off, so the second can only be the effect of the write.
  EXPECT_EQ(r["syncBefore"]["value"], false) << r.dump();
  EXPECT_EQ(r["setSync"]["value"], nullptr) << r.dump();
  EXPECT_EQ(r["syncAfter"]["value"], true) << r.dump();
  // The argument here is the text 'true', not a boolean. It has to be rejected and not converted,
  // and the message has to name the argument at fault, `enabled`.
  ASSERT_TRUE(r["badArgs"].contains("error")) << r.dump();
  EXPECT_NE(r["badArgs"]["error"].get<std::string>().find("enabled"), std::string::npos);
  EXPECT_EQ(r["dbSet"]["value"], nullptr) << r.dump();
  ASSERT_TRUE(r["dbGetAll"]["value"].is_array()) << r.dump();
  // The size is asserted, not just expected, since the two checks below index element 0. Exactly
  // one record also shows that the store held no other board for this user.
  ASSERT_EQ(r["dbGetAll"]["value"].size(), 1u) << r.dump();
  EXPECT_EQ(r["dbGetAll"]["value"][0]["name"], "Jazz");
  EXPECT_EQ(r["dbGetAll"]["value"][0]["position"], 2);
  // With a `key`, db_get answers the record itself, while without one it answers an array, which
  // is why there is no index here.
  EXPECT_EQ(r["dbGetOne"]["value"]["id"], "b1") << r.dump();
  EXPECT_EQ(r["dbGetBad"]["error"], "Invalid table name: nope") << r.dump();
  EXPECT_EQ(r["playing"]["value"], false) << r.dump();
  // The request carries a query, `?_rsc=abc`, yet has to be answered with the contents of app.txt
  // and a plain text type. An answer that fell back to an HTML page would fail both checks.
  EXPECT_EQ(r["payloadType"], "text/plain");
  EXPECT_EQ(r["payload"], "0:[\"app\",\"route data\"]\n");
  // A picture is taken only when the variable is set; the outcome of the test does not depend on
  // it.
  if (const char* shot = std::getenv("KOLVEX_SCREENSHOT")) s.screenshot(shot);
}

// Embeds a page from a loopback web server in the program's page and lets it try to change a
// setting. The frame reports what it could see and what it was answered, and the outer page then
// reads the setting to show whether anything changed.
TEST(ShellBridge, FrameOfAnotherOriginCannotInvoke) {
  LoopbackServer frames;
  frames.server.Get("/frame.html", [](const httplib::Request&, httplib::Response& res) {
    // The frame cannot reach into its parent across origins, so it sends its findings with
    // postMessage. It looks for the injected objects first, then for the raw WebKit message
    // handler. If the handler exists, it posts a well-formed command with an invented token, and a
    // thrown error is kept as text so that a report is sent in either case.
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
    Session s(home, KOLVEX_TEST_APP);
    ASSERT_TRUE(s.ok());
    // The message listener is in place before the frame is added, so a quick report cannot be
    // missed. If none comes within 15 seconds the race yields { timeout: true }; `api` and `ipc`
    // are then absent and the checks below fail instead of hanging.
    Json r = s.run(R"JS(
      const got = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
      const frame = document.createElement('iframe');
      frame.src = 'http://127.0.0.1:)JS" +
                   std::to_string(frames.port) + R"JS(/frame.html';
      document.body.appendChild(frame);
      const out = await Promise.race([got, new Promise((r) => setTimeout(() => r({ timeout: true }), 15000))]);
      out.syncAfter = await window.__KOLVEX__.core.invoke('get_sync_enabled');
      return out;
    )JS");
    EXPECT_EQ(r["api"], "undefined") << r.dump();
    EXPECT_EQ(r["ipc"], "undefined") << r.dump();
    // Whether WebKit exposes the handler inside the frame is left open. Where it does, the answer
    // has to be a proper reply object with ok false and the refusal text; a string here would mean
    // that posting or parsing threw.
    if (r.value("handler", false)) {
      ASSERT_TRUE(r["reply"].is_object()) << r.dump();
      EXPECT_EQ(r["reply"]["ok"], false);
      EXPECT_EQ(r["reply"]["error"], "command set_sync_enabled not allowed from this page");
    }
    // Read by the outer page, which may use the API. It shows that the refused command had no
    // effect, whatever the frame was told.
    EXPECT_EQ(r["syncAfter"], false) << r.dump();
  }
}

// The window shows only the program's pages: a link followed to an outside
// address, and mailto: or tel: set as the window's location, go to the open
// rule (here a recording xdg-open) before WebKit requests anything.
TEST(ShellWindow, OutsideNavigationsOpenOutsideWithoutLoading) {
  LoopbackServer outside;
  // Atomic because the server runs its handlers on threads of its own while the test body reads
  // the count.
  std::atomic<int> hits{0};
  outside.server.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<!DOCTYPE html><title>outside</title>", "text/html");
  });
  outside.start();
  Home home;
  const fs::path bin = home.root / "bin";
  fs::create_directories(bin);
  const fs::path opened = home.root / "opened.txt";
  // The script appends its first argument as one line, so the file keeps the addresses in the
  // order they were opened. The temporary stream is closed at the end of this statement, which
  // makes the script complete before it is marked executable and run.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms(0755));

  // The test's directory comes first in PATH, so a lookup of xdg-open by name finds the recording
  // script before an installed one. The rest of PATH stays for the tools that the script and the
  // program need.
  Session s(home, KOLVEX_TEST_APP, {}, {"PATH=" + bin.string() + ":" + std::getenv("PATH")});
  ASSERT_TRUE(s.ok());
  const std::string page = "http://127.0.0.1:" + std::to_string(outside.port) + "/page";
  // Four navigations, each followed by 300 ms so that one is dealt with before the next begins.
  // The file: address is among them to show that it is dropped: it may neither replace the page
  // nor reach the opener. The final location.href is evidence that the page stayed.
  Json r = s.run(R"JS(
    const pause = () => new Promise((r) => setTimeout(r, 300));
    const a = document.createElement('a');
    a.href = ')JS" +
                 page + R"JS(';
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
  // `rfind(prefix, 0)` looks at position 0 only, so a result of 0 means that the address starts
  // with the prefix.
  EXPECT_EQ(r.get<std::string>().rfind("kolvex-app://localhost/", 0), 0u) << r.dump();
  // The opener is a separate process and may write after the script has returned, so the file is
  // polled for up to 10 seconds (100 times 100 ms) until it has three lines. The exact comparison
  // then covers the order and the absence of the file: address.
  std::string lines;
  for (int i = 0; i < 100; ++i) {
    lines = read_text(opened);
    if (std::count(lines.begin(), lines.end(), '\n') >= 3) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(lines, page + "\nmailto:someone@example.com\ntel:123456\n");
  // The recording script never fetches anything, so a single hit would mean that the window itself
  // had requested the page.
  EXPECT_EQ(hits.load(), 0);
}

// Two sessions follow each other on one home. The first writes a value and waits until it can be
// read from the files on disk, the second is a new process and can only get the value from there.
TEST(ShellBridge, LocalStorageSurvivesARestart) {
  Home home;
  {
    Session s(home, KOLVEX_TEST_APP);
    ASSERT_TRUE(s.ok());
    Json r = s.run(
        "localStorage.setItem('kolvex-theme', 'dark');"
        "return localStorage.getItem('kolvex-theme');");
    EXPECT_EQ(r, "dark");
    // On disk before the driver kills the program.
    EXPECT_TRUE(wait_until([&] { return home.local_storage("kolvex-theme") == "dark"; }));
  }
  struct stat st {};
  ASSERT_EQ(::stat((home.root / "data" / "app.kolvex.reader").c_str(), &st), 0);
  // The mask removes the file type bits from st_mode and leaves the permissions. 0700 means that
  // the owner alone may list or enter the directory holding the program's data.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    Session s(home, KOLVEX_TEST_APP);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.run("return localStorage.getItem('kolvex-theme');"), "dark");
  }
}

// The running window gets one link from its own launch and one from a second launch. They travel
// different ways: the first is asked for with getCurrent, the second arrives as an event.
TEST(ShellBridge, SecondLaunchHandsItsLinkToTheRunningWindow) {
  Home home;
  // Each link carries its own recognisable text, `launch-secret` in one and `code=x` and `t=y` in
  // the other, so the log checks at the end can tell which link leaked and from which part.
  const std::string launch_link = "kolvex://auth/callback#access_token=launch-secret";
  const std::string link = "kolvex://auth/callback?code=x#t=y";
  Session s(home, KOLVEX_TEST_APP, {launch_link});
  ASSERT_TRUE(s.ok());
  // The listener stores payloads on `window` so that a later script in the same page can read
  // them. The two getCurrent calls are awaited one after the other: the first answers an array
  // with the launch link, the second null.
  Json current = s.run(R"JS(
    window.__links = [];
    await window.__KOLVEX__.event.listen('deep-link-received', (e) => window.__links.push(e.payload));
    const first = await window.__KOLVEX__.deepLink.getCurrent();
    return [first, await window.__KOLVEX__.deepLink.getCurrent()];
  )JS");
  // The launch links are handed over once; a second query does not replay them.
  EXPECT_EQ(current, Json::array({Json::array({launch_link}), nullptr}));

  // The second launch gets the environment of the same home, which is what makes it meet the first
  // one. It has to exit with 0 within 15 seconds; one that opened a window of its own would stay
  // and run into that limit.
  Process second({KOLVEX_TEST_APP, link}, home.env(), home.root / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(15s), 0) << read_text(home.root / "second.log");

  // Delivery to the page may lag behind the exit of the second process, so the list is polled for
  // up to 10 seconds. Comparing the whole list also shows that the launch link was not sent again
  // as an event.
  Json got = s.run(R"JS(
    for (let i = 0; i < 100 && window.__links.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    return window.__links;
  )JS");
  EXPECT_EQ(got, Json::array({link}));

  const std::string first_log = read_text(s.log());
  const std::string second_log = read_text(home.root / "second.log");
  EXPECT_NE(first_log.find("Single instance: forwarding deep link: kolvex://auth/callback"),
            std::string::npos)
      << first_log;
  for (const std::string& log : {first_log, second_log}) {
    EXPECT_EQ(log.find("code=x"), std::string::npos) << log;
    EXPECT_EQ(log.find("t=y"), std::string::npos) << log;
    EXPECT_EQ(log.find("launch-secret"), std::string::npos) << log;
  }
  // The database line is expected in the first log and forbidden in the second, so a launch that
  // hands over has to exit before it opens the store that the first process is using.
  EXPECT_NE(first_log.find("Initializing database at: "), std::string::npos) << first_log;
  EXPECT_EQ(second_log.find("Initializing database"), std::string::npos) << second_log;
}

// A link handed over while no listener of the page takes it (the page still
// loads or has not subscribed) is held, and reaches the page once, when it
// subscribes.
TEST(ShellBridge, LinkHandedOverBeforeThePageListensArrivesWhenItDoes) {
  Home home;
  const std::string link = "kolvex://auth/callback?code=early";
  Session s(home, KOLVEX_TEST_APP);
  ASSERT_TRUE(s.ok());
  // Started before any script has subscribed to the event, so the link has no taker in the page
  // when it is handed over.
  Process second({KOLVEX_TEST_APP, link}, home.env(), home.root / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(15s), 0) << read_text(home.root / "second.log");
  // The first instance has taken the hand-off by the time the launch exits.
  for (int i = 0; i < 100 && read_text(s.log()).find("forwarding deep link") == std::string::npos; ++i)
    std::this_thread::sleep_for(100ms);

  // The first listener is given up to 10 seconds to receive the held link. A second one then
  // subscribes and waits 500 ms, and the first stays subscribed meanwhile. The expected [[link],
  // []] therefore rules out both a replay to a new listener and a repeat to the old one.
  Json got = s.run(R"JS(
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const first = [];
    await window.__KOLVEX__.event.listen('deep-link-received', (e) => first.push(e.payload));
    for (let i = 0; i < 100 && first.length === 0; i++) await wait(100);
    const later = [];
    await window.__KOLVEX__.event.listen('deep-link-received', (e) => later.push(e.payload));
    await wait(500);
    return [first, later];
  )JS");
  EXPECT_EQ(got, Json::array({Json::array({link}), Json::array()})) << read_text(s.log());
}

#ifdef KOLVEX_SIGNIN_PORT
// Built only into the program whose web build names the test backend at
// KOLVEX_SIGNIN_PORT (tests/platform/signin.cmake).
// The test backend at the address the program's web build names, one for all
// the sign-in journeys.
class SignInWindow : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. An exception from the launch is caught and its
  // text kept, so that `SetUp` can report it in each test.
  static void SetUpTestSuite() {
    // Trailing newlines are taken off because a text file usually ends with one, which would
    // otherwise become part of the secret passed to the backend.
    std::string secret = read_text(KOLVEX_SIGNIN_SECRET_FILE);
    while (!secret.empty() && secret.back() == '\n') secret.pop_back();
    try {
      // `release` gives up the smart pointer's ownership: from here the raw static pointer owns
      // the backend until `TearDownTestSuite` deletes it. If the launch throws, the pointer stays
      // null.
      backend_ = kolvex::testing::TestBackend::launch(KOLVEX_TEST_BACKEND_EXE, KOLVEX_BACKEND_SCHEMA, false,
                                                      {KOLVEX_SIGNIN_PORT, secret})
                     .release();
    } catch (const std::exception& e) {
      launch_error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the bodies and helpers may use
    // `backend_` without checking it for null.
    ASSERT_NE(backend_, nullptr) << "the test backend could not start on port " << KOLVEX_SIGNIN_PORT << ": "
                                 << launch_error_;
  }

  // Presses the button whose text is `text` once it shows (is laid out: the
  // page renders hidden under the splash first); false when it does not.
  static std::string press(const std::string& text) {
    // Answers the source of a script, which the caller passes to `run`. Dumping the text as JSON
    // makes it a quoted and escaped JavaScript literal, so Sign in becomes "Sign in" with its
    // quotes. The button is looked for during 30 seconds. If it never shows, the script returns an
    // object naming it, not false, so callers compare the result with true.
    return R"JS(
      const find = (text) => [...document.querySelectorAll('button')]
        .find((b) => b.textContent.trim() === text && b.getClientRects().length > 0);
      for (let i = 0; i < 300 && !find()JS" +
           Json(text).dump() + R"JS(); i++) await new Promise((r) => setTimeout(r, 100));
      const button = find()JS" +
           Json(text).dump() + R"JS();
      if (!button) return { missing: )JS" +
           Json(text).dump() + R"JS( };
      button.click();
      return true;
    )JS";
  }

  // Signs in through "Sign in" with the code the backend sent to `email`;
  // `code` receives it.
  static void sign_in_by_code(Session& s, const std::string& email, std::string* code = nullptr) {
    // A fatal assertion in a helper returns from the helper only. Callers therefore wrap this
    // function in ASSERT_NO_FATAL_FAILURE; without that, the test would go on with a window that
    // is not signed in.
    ASSERT_EQ(s.run(press("Sign in")), true);
    ASSERT_TRUE(s.type("#auth-email", email));
    ASSERT_EQ(s.run(press("Continue with email")), true);
    // The code is asked of the backend only after the page has moved to the code step. Asking
    // right after the button press could come before the page's own request and find no code for
    // the address.
    Json step = s.run(kPageHelpers + R"JS(
      await until('the code step', () => [...document.querySelectorAll('h3')].find((h) => h.textContent === 'Enter verification code'), 30000);
      return true;
    )JS");
    ASSERT_EQ(step, true) << step.dump();
    Json sent = backend_->admin("GET", "/admin/t/window/auth/otp?email=" + email);
    ASSERT_TRUE(sent.contains("code")) << sent.dump();
    ASSERT_TRUE(s.type("#auth-code", sent["code"].get<std::string>()));
    ASSERT_EQ(s.run(press("Verify code")), true);
    if (code) *code = sent["code"].get<std::string>();
  }

  // Starts `feeds` as the built-in sources, one item each, and answers the
  // journey program's environment: those sources and the backend's "window"
  // tenant.
  static std::vector<std::string> journey_env(LoopbackServer& feeds) {
    // One handler answers every path, so any source address works without being listed here. The
    // item's title and link contain the requested path, which keeps items of different sources
    // apart, and its date is taken at the time of the request, so it is always recent.
    feeds.server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
      const std::string date = rss_date(std::chrono::system_clock::now());
      res.set_content(
          "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Source</title><item><title>" +
              xml_escape(httplib::detail::decode_url(req.path, false)) +
              " story</title><link>http://127.0.0.1:9" + req.path + "</link><pubDate>" + date +
              "</pubDate><description>Text.</description></item></channel></rss>",
          "application/rss+xml");
    });
    // Every source of a category is asked at once, by the preload and the
    // page together; the default pool's threads idle on kept-alive
    // connections while the rest wait out the core's 5 s limit.
    feeds.server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The server calls the pool factory when it begins to listen, so the factory has to be set
    // before this call.
    feeds.start();
    // The entries are NAME=value strings for a session's environment, and the feed address
    // contains the port, which is read after the start. `feeds` must outlive the sessions using
    // it; the tests declare it before them, so it is destroyed after them.
    return {"KOLVEX_TEST_FEED_ORIGIN=http://127.0.0.1:" + std::to_string(feeds.port),
            "KOLVEX_TEST_REST_URL=" + backend_->rest_url("window"),
            "KOLVEX_TEST_ANON_KEY=" + backend_->anon_key()};
  }

  // Opens the settings dialog from the account menu of `email`.
  static void open_settings(Session& s, const std::string& email) {
    ASSERT_TRUE(s.choose_account_menu_item(email, "Account Settings"));
  }
  // A JavaScript expression for `click_found`. More than one button in the dialog may read Close,
  // and `pop` takes the last in document order.
  static constexpr const char* kCloseSettings =
      "[...document.querySelectorAll('[role=dialog] button')].filter((b) => b.textContent.trim() === "
      "'Close').pop()";

  // Waits until the page is signed in as `email`: the account row shows it and
  // the session is stored; answers the stored tokens.
  static Json signed_in_as(Session& s, const std::string& email) {
    // Both signs are needed, the stored session and the account row, since either can come first.
    // The address returned is the one in the stored session, so the caller's comparison really
    // checks the account. After about 15 seconds the result is { timeout: true }, whose missing
    // `email` reads as "" in the callers and fails their check.
    return s.run(R"JS(
      for (let i = 0; i < 150; i++) {
        const stored = JSON.parse(localStorage.getItem('sb-auth-token') || 'null');
        const shown = [...document.querySelectorAll('nav[aria-label=Sidebar] button')].some((b) => b.textContent.includes()JS" +
                 Json(email).dump() + R"JS());
        if (stored && shown) return { email: stored.user.email, access: stored.access_token, refresh: stored.refresh_token };
        await new Promise((r) => setTimeout(r, 100));
      }
      return { timeout: true };
    )JS");
  }

  // Signs out through the account menu: "Sign in" returns and the session is gone.
  static void sign_out(Session& s, const std::string& email) {
    ASSERT_TRUE(s.choose_account_menu_item(email, "Sign out"));
    // The second wait swallows its own timeout so that the last line decides: null when the
    // session is gone, 'still stored' otherwise. That gives a readable failure, and since the
    // check is not fatal the picture below is taken in both cases.
    Json out = s.run(kPageHelpers + R"JS(
      await until('Sign in', () => byText('nav[aria-label=Sidebar] button', 'Sign in'), 15000);
      // The stored session goes once the backend has been told.
      await until('the stored session to go', () => localStorage.getItem('sb-auth-token') === null, 15000).catch(() => {});
      return localStorage.getItem('sb-auth-token') === null ? null : 'still stored';
    )JS");
    EXPECT_TRUE(out.is_null()) << out.dump();
    s.screenshot(shot("signed-out"));
  }

  // The directory is made on demand, and creating one that exists is no error. The name
  // "signed-out" becomes signed-out.png, and a later picture under the same name takes the same
  // path.
  static fs::path shot(const std::string& name) {
    const fs::path dir = fs::path(KOLVEX_BINARY_DIR) / "tests" / "platform" / "journeys";
    fs::create_directories(dir);
    return dir / (name + ".png");
  }

  // Static because the suite's setup and teardown are static and gtest makes a new fixture object
  // for each test; a plain member would not carry the backend from one test to the next.
  static kolvex::testing::TestBackend* backend_;
  static std::string launch_error_;
};
kolvex::testing::TestBackend* SignInWindow::backend_ = nullptr;
std::string SignInWindow::launch_error_;

// Goes through the whole sign-in with a mailed code, then checks that the log gives away neither
// the code nor the tokens, and signs out again. The log is read while the session is still active,
// so it covers the sign-in itself.
TEST_F(SignInWindow, EmailCodeSignsInAndSignOutEnds) {
  Home home;
  Session s(home, KOLVEX_TEST_APP);
  ASSERT_TRUE(s.ok());
  const std::string email = "code-user@example.test";
  std::string code;
  ASSERT_NO_FATAL_FAILURE(sign_in_by_code(s, email, &code));
  Json signed_in = signed_in_as(s, email);
  ASSERT_EQ(signed_in.value("email", ""), email) << signed_in.dump();
  const std::string log = read_text(s.log());
  // The failure text does not print the log, since on failure the log would hold the very secret
  // that was found.
  for (const std::string& secret_text :
       {code, signed_in["access"].get<std::string>(), signed_in["refresh"].get<std::string>()})
    EXPECT_EQ(log.find(secret_text), std::string::npos) << "the program's log carries a secret";
  s.screenshot(shot("signed-in-by-code"));

  sign_out(s, email);
}

// Two data directories, each its own program with its own instance lock,
// signed in as one account with sync on: a board made on the first reaches
// the second through the sidebar's sync button.
TEST_F(SignInWindow, SyncOnTwoDataDirectoriesConverges) {
  LoopbackServer feeds;
  const std::vector<std::string> env = journey_env(feeds);
  const std::string email = "two-devices@example.test";
  // The button's label changes with its state, for example "Synced" or "3 pending - click to
  // sync", and the pattern accepts both so that one expression finds it at any time. The anchors ^
  // and $ demand the whole text, which keeps other sidebar buttons out.
  const std::string sync_button =
      "[...document.querySelectorAll('nav[aria-label=Sidebar] button')].find((b) => "
      "/^(Synced|\\d+ pending - click to sync)$/.test(b.textContent.trim()))";
  // The account's boards in the program's own store, and the sync button's text.
  const auto state = [&](Session& s) {
    // Deleted rows stay in the store with `deleted_at` set, so they are filtered out. Names are
    // sorted to make the comparison independent of the order of rows. `|| {}` gives an undefined
    // label when there is no button, so the comparison fails with a readable object and not with a
    // script error.
    return s.run(kPageHelpers + R"JS(
      const userId = JSON.parse(localStorage.getItem('sb-auth-token')).user.id;
      const rows = await window.__KOLVEX__.core.invoke('db_get', { table: 'boards', userId });
      return {
        userId,
        stored: rows.filter((r) => !r.deleted_at).map((r) => r.name).sort(),
        shown: !!byText('nav[aria-label=Sidebar] button', 'Research'),
        button: ()JS" +
                 sync_button + R"JS( || {}).textContent,
      };
    )JS");
  };

  Home home_a, home_b;
  Session a(home_a, KOLVEX_SYNC_APP, {}, env);
  Session b(home_b, KOLVEX_SYNC_APP, {}, env);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // Each window goes through the full setup: items shown, signed in, sync switched on, dialog
  // closed and the button at "Synced". Both are settled before the board exists, so its arrival on
  // the second cannot be part of that window's first sync.
  for (Session* s : {&a, &b}) {
    // Side by side, each window still lists the loopback sources' items.
    Json items = s->run(kPageHelpers + R"JS(
      await until('the first items', () => shown('[data-testid=item-card]').length > 0);
      return true;
    )JS");
    ASSERT_EQ(items, true) << items.dump();
    ASSERT_NO_FATAL_FAILURE(sign_in_by_code(*s, email));
    Json signed_in = signed_in_as(*s, email);
    ASSERT_EQ(signed_in.value("email", ""), email) << signed_in.dump();
    ASSERT_NO_FATAL_FAILURE(open_settings(*s, email));
    ASSERT_TRUE(
        s->click_found("document.querySelector('[role=dialog] [role=switch][aria-label=\"Cloud Sync\"]')"));
    Json on = s->run(kPageHelpers + R"JS(
      await until('sync on', () => document.querySelector('[role=dialog]').textContent.includes('Your data syncs to the cloud'), 30000);
      return true;
    )JS");
    ASSERT_EQ(on, true) << on.dump();
    ASSERT_TRUE(s->click_found(kCloseSettings));
    // The dialog has to be gone before the test goes on, because the steps that follow click in
    // the sidebar outside it.
    Json synced = s->run(kPageHelpers + R"JS(
      await until('the dialog to close', () => !document.querySelector('[role=dialog]'), 15000);
      await until('Synced', () => byText('nav[aria-label=Sidebar] button', 'Synced'), 60000);
      return true;
    )JS");
    ASSERT_EQ(synced, true) << synced.dump();
  }

  // A board on the first, sent with the sync button.
  ASSERT_TRUE(a.click_found("byText('nav[aria-label=Sidebar] button', 'New Board')"));
  ASSERT_TRUE(a.type("[role=dialog] input", "Research"));
  ASSERT_TRUE(a.click_found("byText('[role=dialog] button[type=submit]', 'Create Board')"));
  Json made = a.run(kPageHelpers + R"JS(
    await until('the board row', () => byText('nav[aria-label=Sidebar] button', 'Research'));
    await until('the dialog to close', () => !document.querySelector('[role=dialog]'));
    return true;
  )JS");
  ASSERT_EQ(made, true) << made.dump();
  ASSERT_TRUE(a.click_found(sync_button));
  Json sent = a.run(kPageHelpers + R"JS(
    await until('Synced', () => byText('nav[aria-label=Sidebar] button', 'Synced'), 60000);
    return true;
  )JS");
  ASSERT_EQ(sent, true) << sent.dump();
  Json first = state(a);
  ASSERT_TRUE(first.contains("userId")) << first.dump();
  const std::string user_id = first["userId"].get<std::string>();
  // The backend's own rows are checked before the second window syncs. If the board never arrived
  // there, this tells a failed upload from a failed download.
  Json cloud = backend_->admin("GET", "/admin/rows/boards?user_id=" + user_id);
  bool in_cloud = false;
  for (const Json& row : cloud)
    if (row.value("name", "") == "Research" && row["deleted_at"].is_null()) in_cloud = true;
  EXPECT_TRUE(in_cloud) << cloud.dump();

  // The second receives it with its own sync button.
  ASSERT_TRUE(b.click_found(sync_button));
  Json received = b.run(kPageHelpers + R"JS(
    await until('the board row', () => byText('nav[aria-label=Sidebar] button', 'Research'), 60000);
    await until('Synced', () => byText('nav[aria-label=Sidebar] button', 'Synced'), 60000);
    return true;
  )JS");
  ASSERT_EQ(received, true) << received.dump();
  Json second = state(b);
  // One expected value serves for both windows, so they have to agree on account, boards and
  // label. "Read Later" is there without the test having made it, and it sorts before "Research"
  // because a comes before s in the third letter.
  const Json expected = {{"userId", user_id},
                         {"stored", Json::array({"Read Later", "Research"})},
                         {"shown", true},
                         {"button", "Synced"}};
  EXPECT_EQ(first, expected) << first.dump();
  EXPECT_EQ(second, expected) << second.dump();
  b.screenshot(shot("sync-second-data-directory"));
}

// Categories hidden in the settings dialog stay hidden after a restart; with
// all of them hidden, "Add Categories" brings the dialog back on that tab.
TEST_F(SignInWindow, CategoriesHiddenInSettingsStayHiddenAfterARestart) {
  LoopbackServer feeds;
  const std::vector<std::string> env = journey_env(feeds);
  const std::string email = "categories@example.test";
  // `rows` keeps just the four category names and "Add Categories", in document order. Boards, the
  // account row and the sync button are ignored, which allows exact comparisons such as ["Books"].
  const std::string sidebar = R"JS(
    const rows = () => [...document.querySelectorAll('nav[aria-label=Sidebar] button')].map((b) => b.textContent.trim())
      .filter((t) => ['Music', 'TV Shows', 'Games', 'Books', 'Add Categories'].includes(t));
  )JS";
  // For "Music" this gives the switch labelled "Toggle Music visibility". The label goes into the
  // selector without escaping, so it must not contain quotes.
  const auto toggle = [](const std::string& label) {
    return "document.querySelector('[role=dialog] [role=switch][aria-label=\"Toggle " + label +
           " visibility\"]')";
  };
  Home home;
  {
    Session s(home, KOLVEX_SYNC_APP, {}, env);
    ASSERT_TRUE(s.ok());
    ASSERT_NO_FATAL_FAILURE(sign_in_by_code(s, email));
    ASSERT_EQ(signed_in_as(s, email).value("email", ""), email);
    ASSERT_NO_FATAL_FAILURE(open_settings(s, email));
    ASSERT_TRUE(s.click_found("document.querySelector('[role=dialog] [role=tab][aria-label=Categories]')"));
    // Each click flips a switch and does not set it to a given state, so this relies on all four
    // categories being visible at first. The wait for "0 of 4 visible" below confirms that they
    // were.
    for (const std::string label : {"Music", "TV Shows", "Games", "Books"})
      ASSERT_TRUE(s.click_found(toggle(label)));
    Json none = s.run(kPageHelpers + sidebar + R"JS(
      await until('0 of 4', () => document.querySelector('[role=dialog]').textContent.includes('0 of 4 visible'), 15000);
      return rows();
    )JS");
    EXPECT_EQ(none, Json::array({"Add Categories"})) << none.dump();
    ASSERT_TRUE(s.click_found(kCloseSettings));

    // "Add Categories" opens the dialog on the Categories tab; Books comes back.
    ASSERT_TRUE(s.click_found("byText('nav[aria-label=Sidebar] button', 'Add Categories')"));
    // No tab is selected here first: finding the Books switch is what shows that "Add Categories"
    // opened the dialog on the right tab.
    ASSERT_TRUE(s.click_found(toggle("Books")));
    Json books = s.run(kPageHelpers + sidebar + R"JS(
      await until('1 of 4', () => document.querySelector('[role=dialog]').textContent.includes('1 of 4 visible'), 15000);
      await until('the Books row', () => rows().includes('Books'), 15000);
      return rows();
    )JS");
    // "Add Categories" has to go again as soon as one category is visible, which is why Books
    // stands alone.
    EXPECT_EQ(books, Json::array({"Books"})) << books.dump();
    // The session and the choice on disk before the driver kills the
    // program: the synced preferences in the store, or else the page's
    // local storage.
    const fs::path db = home.root / "data" / "app.kolvex.reader" / "kolvex.db";
    // Polled because the page writes both values in its own time. Both have to be on disk: without
    // the stored choice the restart would show all categories, and without the session it would
    // not be signed in.
    EXPECT_TRUE(wait_until([&] {
      // Parsing with exceptions off gives a discarded value for empty or incomplete text. That is
      // not an object, so a value not yet written counts as absent and the poll goes on.
      Json prefs =
          Json::parse(first_value(db, "SELECT value FROM sync_metadata WHERE key = ?", "user_preferences"),
                      nullptr, false);
      Json local = Json::parse(home.local_storage("hidden-categories"), nullptr, false);
      // The preferences in the store win over the page's local storage when both exist. With
      // neither, `hidden` is null, the list of names stays empty and the comparison below fails
      // until a later round.
      Json hidden = prefs.is_object()   ? prefs.value("hiddenCategories", Json())
                    : local.is_object() ? local.value("categories", Json())
                                        : Json();
      std::vector<std::string> names;
      // An entry that is not a string becomes "", which can match none of the expected names, so
      // odd data fails the comparison and does not throw.
      for (const Json& name : hidden.is_array() ? hidden : Json::array())
        names.push_back(name.is_string() ? name.get<std::string>() : "");
      std::sort(names.begin(), names.end());
      // The stored names are ids, not labels: "tv" stands for the row "TV Shows". Sorting first
      // makes the order of the clicks irrelevant.
      return names == std::vector<std::string>{"games", "music", "tv"} &&
             !home.local_storage("sb-auth-token").empty();
    }));
  }
  // A new process on the same home, with the feeds still being served. It does not sign in again,
  // so opening the account menu below also depends on the kept session.
  Session s(home, KOLVEX_SYNC_APP, {}, env);
  ASSERT_TRUE(s.ok());
  // The sidebar may show all categories for a moment before the stored choice is applied, so the
  // first row seen proves nothing. A timeout of the second wait is swallowed so that the
  // comparison shows the rows that were actually there.
  Json kept = s.run(kPageHelpers + sidebar + R"JS(
    await until('the sidebar', () => rows().length > 0);
    // The stored choice replaces the first rows once it loads.
    await until('one row', () => rows().length === 1, 15000).catch(() => {});
    return rows();
  )JS");
  EXPECT_EQ(kept, Json::array({"Books"})) << kept.dump();
  ASSERT_NO_FATAL_FAILURE(open_settings(s, email));
  ASSERT_TRUE(s.click_found("document.querySelector('[role=dialog] [role=tab][aria-label=Categories]')"));
  Json dialog = s.run(kPageHelpers + R"JS(
    await until('1 of 4', () => document.querySelector('[role=dialog]').textContent.includes('1 of 4 visible'), 15000);
    return [...document.querySelectorAll('[role=dialog] [role=switch]')].map((b) => [b.getAttribute('aria-label'), b.getAttribute('aria-checked')]);
  )JS");
  // aria-checked is an attribute and arrives as text, so the comparison is with "true" and "false"
  // in quotes and not with booleans.
  EXPECT_EQ(dialog,
            Json::parse(R"([["Toggle Music visibility","false"],["Toggle TV Shows visibility","false"],
                                    ["Toggle Games visibility","false"],["Toggle Books visibility","true"]])"))
      << dialog.dump();
  s.screenshot(shot("categories-kept-after-restart"));
}

// Plays the browser's part of a sign-in with a provider: takes the address that the program
// opened, follows it to the redirect, and hands the resulting callback link to a second launch.
// The window that began the sign-in has to be the one that ends up signed in.
TEST_F(SignInWindow, SecondLaunchWithTheCallbackLinkSignsTheRunningWindowIn) {
  // The system browser is a stand-in that notes what it was asked to open.
  Home home;
  fs::create_directories(home.root / "bin");
  const fs::path opened = home.root / "opened.txt";
  std::ofstream(home.root / "bin" / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(home.root / "bin" / "xdg-open", fs::perms::owner_all);
  // The null check is needed because building a std::string from a null pointer is undefined. The
  // old value is kept both to extend it below and to put it back after the sign-in.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", ((home.root / "bin").string() + ":" + path).c_str(), 1);

  Session s(home, KOLVEX_TEST_APP);
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s.run(press("Sign in")), true);
  ASSERT_EQ(s.run(press("Continue with Google")), true);
  // `!!` reduces the element found to a boolean, and the catch turns a timeout into null, so the
  // result is plainly true or false.
  Json started = s.run(kPageHelpers + R"JS(
    return !!(await until('the browser step', () => byText('button', 'Opening browser...'), 30000).catch(() => null));
  )JS");
  ASSERT_EQ(started, true) << started.dump();

  std::string url;
  // The opener writes from a process of its own, so the file is polled for up to 10 seconds. If
  // nothing is ever written, `url` stays empty and the prefix check below fails with it.
  for (int i = 0; i < 100 && url.empty(); ++i) {
    url = read_text(opened);
    if (url.empty()) std::this_thread::sleep_for(100ms);
  }
  while (!url.empty() && url.back() == '\n') url.pop_back();
  const std::string origin = "http://127.0.0.1:" + std::to_string(KOLVEX_SIGNIN_PORT);
  // Besides checking where the browser was sent, this guarantees that `url` is longer than
  // `origin`, which the `substr` below relies on.
  ASSERT_EQ(url.rfind(origin + "/t/window/auth/v1/authorize?", 0), 0u) << url;

  // The provider's consent, then the backend sends the browser to the callback page.
  httplib::Client browser("127.0.0.1", KOLVEX_SIGNIN_PORT);
  // The client already has host and port, so only the path and query are passed on. It does not
  // follow redirects by default, which is why the 302 and its Location header can be examined
  // here.
  auto answer = browser.Get(url.substr(origin.size()));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 302);
  const std::string location = answer->get_header_value("Location");
  const auto query = location.find("?code=");
  ASSERT_NE(query, std::string::npos) << location;
  const std::string code = location.substr(query + 6);
  const std::string link = "kolvex://auth/callback" + location.substr(query);

  Process second({KOLVEX_TEST_APP, link}, home.env(), home.root / "second.log");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(15s), 0) << read_text(home.root / "second.log");

  // Asked of the first window's session: the second process has already exited, so the sign-in can
  // only have been completed by the window that was running.
  Json signed_in = signed_in_as(s, "oauth-user@example.test");
  ASSERT_EQ(signed_in.value("email", ""), "oauth-user@example.test") << signed_in.dump();

  const std::string program_log = read_text(s.log());
  const std::string second_log = read_text(home.root / "second.log");
  EXPECT_NE(program_log.find("Single instance: forwarding deep link: kolvex://auth/callback"),
            std::string::npos);
  // Neither log may contain the one-time code, the two tokens or the backend's key. The second
  // launch is checked too because it got the whole link on its command line.
  for (const std::string& secret_text : {code, signed_in["access"].get<std::string>(),
                                         signed_in["refresh"].get<std::string>(), backend_->anon_key()}) {
    EXPECT_EQ(program_log.find(secret_text), std::string::npos) << "program log carries a secret";
    EXPECT_EQ(second_log.find(secret_text), std::string::npos) << "second launch log carries a secret";
  }
  ::setenv("PATH", path.c_str(), 1);
  sign_out(s, "oauth-user@example.test");
}
#endif

// The processes whose program is `exe`; with a `home`, only those running in
// it (other tests may run the same program at the same time).
std::vector<pid_t> processes_of(const fs::path& exe, const fs::path& home = {}) {
  // The full entry is compared, so a home /tmp/a does not match a process running in /tmp/ab.
  const std::string home_entry = "HOME=" + home.string();
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::error_code ec;
    // Entries of /proc without a readable `exe` link, such as those that are not processes, or
    // processes that have just ended, set `ec` and are skipped. The link gives the resolved path
    // of the program, so `exe` must not contain symbolic links.
    fs::path target = fs::read_symlink(e.path() / "exe", ec);
    if (ec || target != exe) continue;
    if (!home.empty()) {
      const std::string environ_text = read_text(e.path() / "environ");
      // The kernel separates the entries of `environ` with zero bytes and not newlines, hence the
      // delimiter given to getline.
      std::istringstream entries(environ_text);
      bool in_home = false;
      for (std::string entry; std::getline(entries, entry, '\0');) in_home = in_home || entry == home_entry;
      if (!in_home) continue;
    }
    out.push_back(std::stoi(e.path().filename()));
  }
  return out;
}

// Whether the process has ended (gone, or a zombie its parent has not reaped).
bool process_ended(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The line reads like "42 (kolvex) Z 1", with the state two characters after the closing
  // parenthesis: here the parenthesis is at index 10 and the Z at 12. The last parenthesis is
  // searched because a program's name may itself contain spaces and parentheses. An empty text
  // means that the process is gone.
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

// Closing the window while page calls still wait on the network ends the
// process at once and cleanly: nothing runs on against freed state.
TEST(ShellWindow, EndsPromptlyWithWorkInFlight) {
  LoopbackServer slow;
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  slow.server.Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++started;
    // Holds each request for up to 20 seconds (400 times 50 ms) unless released. That is longer
    // than the one second in the page plus the 15 seconds allowed for the exit, so the process
    // cannot pass by merely outlasting its requests.
    for (int i = 0; i < 400 && !release; ++i) std::this_thread::sleep_for(50ms);
    res.set_content("<!DOCTYPE html><title>late</title>", "text/html");
  });
  slow.start();
  Home home;
  Session s(home, KOLVEX_TEST_APP);
  ASSERT_TRUE(s.ok());
  // The four calls are started without being awaited, and the script then waits a second to let
  // them reach the server. The empty catch keeps their later failure from surfacing as unhandled
  // rejections.
  s.run(
      "for (let i = 0; i < 4; i++) window.__KOLVEX__.core.invoke('fetch_og_metadata', { url: "
      "'http://127.0.0.1:" +
      std::to_string(slow.port) +
      "/slow' }).catch(() => {});"
      "await new Promise((r) => setTimeout(r, 1000)); return true;");
  // At least one request has to have arrived, or the exit below would be tested without work in
  // flight. The number is left open, as the program may not send all four at once.
  EXPECT_GT(started.load(), 0);
  // `canonical` resolves symbolic links, because /proc shows the resolved path. The home narrows
  // the search to this test's process, and asserting exactly one protects the index and the signal
  // below.
  auto pids = processes_of(fs::canonical(KOLVEX_TEST_APP), home.root);
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], SIGTERM);
  bool ended = false;
  for (int i = 0; i < 150 && !ended; ++i) {
    std::this_thread::sleep_for(100ms);
    ended = process_ended(pids[0]);
  }
  // Set before any check, so the waiting handlers return at once and the server can stop without
  // sitting out their 20 seconds.
  release = true;
  const std::string log = read_text(s.log());
  EXPECT_TRUE(ended) << log;
  // The exit line shows that the program went through its own shutdown and was not simply killed
  // by the signal. The loop below then looks for the traces a crash on the way out would leave.
  EXPECT_NE(log.find("kolvex_lib: exiting"), std::string::npos) << log;
  for (const char* crash : {"AddressSanitizer", "Segmentation fault", "terminate called", "Aborted"})
    EXPECT_EQ(log.find(crash), std::string::npos) << log;
}

#ifdef KOLVEX_UPDATE_TEST_APP
// An installed 0.1.18 is offered a released 0.1.19 over loopback HTTPS: the
// banner comes, "Later" hides it until the page reloads, "Update & Restart"
// installs the new version and the program comes back as it, on the same
// data, holding the single instance once.
TEST(UpdateJourney, BannerInstallsAndRestartsIntoTheNewVersion) {
  Home home;
  fs::path root = home.root / "data" / "kolvex";
  fs::path bin = root / "versions" / "0.1.18" / "bin";
  fs::create_directories(bin);
  // The same program file serves as the old and the new version. What tells them apart is the
  // VERSION file and the directory they run from, which is also how the new process is recognised
  // later.
  fs::copy_file(KOLVEX_UPDATE_TEST_APP, bin / "kolvex");
  testing::write_file(root / "versions" / "0.1.18" / "VERSION", "0.1.18\n");
  // The target is relative to the directory of the link itself. read_symlink returns this text
  // unresolved, so the check after the update compares with "versions/0.1.19" and not with a full
  // path.
  fs::create_symlink("versions/0.1.18", root / "current");

  // 0.1.19 is released the way every release is: the release tool packs a
  // build tree, signs the package with a key made for the run, and writes
  // the manifest with the package's address on the loopback server.
  auto certs = testing::make_test_certificates(home.root);
  auto key = testing::make_minisign_key(home.root, "release");
  testing::TestHttpsServer server(certs);
  fs::path build = home.root / "release-build", dist = home.root / "dist";
  fs::create_directories(build);
  fs::copy_file(KOLVEX_UPDATE_TEST_APP, build / "kolvex");
  testing::write_file(build / "VERSION", "0.1.19\n");
  testing::write_file(build / "CMakeCache.txt", "APP_IDENTIFIER:STRING=app.kolvex.reader\n");
  // The server has to exist before the tool runs, because its address, including the port, is
  // passed in as the base for the package's address in the manifest.
  testing::run_or_throw(std::string(KOLVEX_SOURCE_DIR) + "/tools/dist.sh --build-dir '" + build.string() +
                        "' --out '" + dist.string() + "' --key '" + key.secret_file.string() +
                        "' --url-base " + server.url(""));
  const std::string platform(update::current_platform());
  const std::string package_name = "kolvex_0.1.19_" + platform + ".tar.gz";
  const std::string package = testing::read_file(dist / package_name);
  const std::string manifest = testing::read_file(dist / "latest.json");
  server.server().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.server().Get("/v0.1.19/" + package_name, [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(package, "application/gzip");
  });
  const std::vector<std::string> env = {"KOLVEX_TEST_UPDATE_ENDPOINT=" + server.url("/latest.json"),
                                        "KOLVEX_TEST_UPDATE_KEY=" + key.setting,
                                        "KOLVEX_TEST_UPDATE_CA=" + certs.ca.string()};

  Session s(home, (root / "current" / "bin" / "kolvex").string(), {}, env);
  ASSERT_TRUE(s.ok());
  // Short scripts, polled: a page that moves on (the start page to /app, a
  // reload) ends any script running in it.
  auto banner_shown = [&] {
    for (int i = 0; i < 120; ++i) {
      // `__beforeReload` is set on the old page just before it reloads and is lost with it. A
      // banner still showing in the old page is therefore not mistaken for one in the new page. At
      // 250 ms between tries, the loop waits about 30 seconds.
      Json r = s.run(
          "return !window.__beforeReload && document.body.innerText.includes('Version 0.1.19 is ready to "
          "install');");
      if (r == true) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  };
  // The click is delayed by 50 ms so that the script can return its result first; the click may
  // restart the program and would take the running script with it.
  const std::string click = R"JS(
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === NAME);
    if (!button) return false;
    setTimeout(() => button.click(), 50);
    return true;
  )JS";
  auto press = [&](const std::string& name) {
    std::string js = click;
    // Replaces the four characters of the marker with the name as a quoted JavaScript literal, so
    // that "Later" arrives with its quotes.
    js.replace(js.find("NAME"), 4, Json(name).dump());
    return s.run(js) == true;
  };
  ASSERT_TRUE(banner_shown()) << read_text(s.log());
  ASSERT_TRUE(press("Later"));
  // Null means that the text is still there and the poll goes on; true ends it once the banner is
  // hidden.
  EXPECT_EQ(poll(s, "return document.body.innerText.includes('Update Available') ? null : true;", 30s), true);
  s.run("window.__beforeReload = true; setTimeout(() => location.reload(), 50); return true;");
  ASSERT_TRUE(banner_shown()) << "no banner after the reload";
  ASSERT_TRUE(press("Update & Restart"));

  fs::path new_exe = root / "versions" / "0.1.19" / "bin" / "kolvex";
  std::vector<pid_t> running;
  // Allows up to 60 seconds for download, installation and restart. The new process is recognised
  // by its resolved path under versions/0.1.19, which the old one cannot have even though both are
  // started through `current`.
  for (int i = 0; i < 600 && running.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    running = processes_of(new_exe);
  }
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.1.19");
  ASSERT_EQ(running.size(), 1u) << read_text(s.log());
  // The update must leave the earlier version in place and only move the link.
  EXPECT_TRUE(fs::exists(root / "versions" / "0.1.18" / "bin" / "kolvex"));

  // Same data: the new image has the one store open.
  const fs::path db = home.root / "data" / "app.kolvex.reader" / "kolvex.db";
  bool store_open = false;
  for (int i = 0; i < 300 && !store_open; ++i) {
    std::error_code ec;
    // Each entry in the process's fd directory is a link to an open file, so one that leads to the
    // database shows that the store is open. The error_code overloads are used because descriptors
    // may close while they are being listed.
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(running[0]) + "/fd", ec))
      if (fs::read_symlink(fd.path(), ec) == db) store_open = true;
    if (!store_open) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(store_open) << "the new version did not open " << db;
  // The new image holds the single instance, claimed before it opens the
  // store: a further launch hands over.
  Process third({(root / "current" / "bin" / "kolvex").string(), "kolvex://auth/callback?code=x"},
                home.env(env), home.root / "third.log");
  EXPECT_EQ(third.wait_exit(30s), 0) << read_text(home.root / "third.log");
  // Ends the updated program, which was found through /proc and which the test holds only by its
  // process id.
  for (pid_t pid : running) ::kill(pid, SIGTERM);
}
#endif

}  // namespace
}  // namespace kolvex
