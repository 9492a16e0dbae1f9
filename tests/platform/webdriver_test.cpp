// Drives the real window through WebKitWebDriver: the page calls the core
// through the injected API, frames of other origins are shut out, local
// storage persists, and a second launch hands its link to the running window.
#include "driven_window.hpp"

namespace kolvex {
namespace {

using namespace window_test;

TEST(ShellBridge, PageCallsCommandsAndRefusalsRejectWithText) {
  Home home;
  Session s(KOLVEX_TEST_APP, home);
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

TEST(ShellBridge, FrameOfAnotherOriginCannotInvoke) {
  LoopbackServer frames;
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
    Session s(KOLVEX_TEST_APP, home);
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

TEST(ShellBridge, LocalStorageSurvivesARestart) {
  Home home;
  {
    Session s(KOLVEX_TEST_APP, home);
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
    Session s(KOLVEX_TEST_APP, home);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.run("return localStorage.getItem('kolvex-theme');"), "dark");
  }
}

TEST(ShellBridge, SecondLaunchHandsItsLinkToTheRunningWindow) {
  Home home;
  const std::string launch_link = "kolvex://auth/callback#access_token=launch-secret";
  const std::string link = "kolvex://auth/callback?code=x#t=y";
  Session s(KOLVEX_TEST_APP, home, {launch_link});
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

}  // namespace
}  // namespace kolvex
