// The reader and the player in the real program's window: hostile article
// markup stays inert inside the panel, and podcast enclosures play through
// the webview's own media stack. Feeds and audio come from a loopback server
// reached through a custom feed; the built-in sources are on loopback too.
#include "webdriver_session.hpp"

namespace kolvex {
namespace {

using namespace window_test;

// A tone encoded by ffmpeg into `path`; false when ffmpeg failed.
bool make_tone(const fs::path& path, const std::string& codec_args) {
  // The path is quoted for the shell, while codec_args stays unquoted so that it can carry several
  // options. The tone is mono and lasts 30 seconds, and -y overwrites an earlier file.
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=30 -ac 1 " +
      codec_args + " '" + path.string() + "'";
  // The size is read only after ffmpeg reports success, because file_size throws when the file
  // does not exist.
  return std::system(cmd.c_str()) == 0 && fs::file_size(path) > 0;
}

// Both path and enclosure are appended to the server's origin. An empty enclosure leaves the
// element out of the feed, and type is then unused.
struct Item {
  std::string title, path, description, enclosure = {}, type = {};
};

std::string rss(const std::string& origin, const std::vector<Item>& items) {
  std::string out = R"(<?xml version="1.0"?><rss version="2.0"><channel><title>Window feed</title>)";
  int minute = 0;
  for (const Item& item : items) {
    // Each item is dated one minute before the previous one: the first is one minute old, the
    // second two. The dates are thus distinct and run newest first, in the order of the list.
    const auto at = std::chrono::system_clock::now() - std::chrono::minutes(++minute);
    // Escaping makes the description plain text to the XML parser, so hostile markup cannot break
    // the feed itself and comes out of parsing as the original HTML.
    out += "<item><title>" + xml_escape(item.title) + "</title><link>" + origin + item.path +
           "</link><pubDate>" + rss_date(at) + "</pubDate><description>" + xml_escape(item.description) +
           "</description>";
    if (!item.enclosure.empty())
      out +=
          R"(<enclosure url=")" + origin + item.enclosure + R"(" type=")" + item.type + R"(" length="0"/>)";
    out += "</item>";
  }
  return out + "</channel></rss>";
}

class ReaderWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus_ = Json::parse(read_text(KOLVEX_XSS_CORPUS));
    probe_ = read_text(KOLVEX_READER_PROBE);
    // A fatal failure in SetUp keeps the test body from running, so both tests need a working
    // ffmpeg with these two encoders, although only the podcast test plays the tones.
    ASSERT_TRUE(make_tone(home_.root / "tone.mp3", "-c:a libmp3lame -b:a 32k"));
    ASSERT_TRUE(make_tone(home_.root / "tone.m4a", "-c:a aac -b:a 32k -movflags +faststart"));
    // Serves the files made above by name: tone.mp3 in the home root becomes /audio/tone.mp3.
    server_.server.set_mount_point("/audio", home_.root.string());
    // The handler reads feed_ at request time, so open_feed can fill it after the server has
    // started.
    server_.server.Get("/feed.rss", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed_, "application/rss+xml");
    });
    // The built-in sources, each with no items.
    server_.server.Get(
        R"(/(music|tv|games|books)/[^/]+)", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(
              R"(<?xml version="1.0"?><rss version="2.0"><channel><title>Source</title></channel></rss>)",
              "application/rss+xml");
        });
    // The preload and the page ask for every source of a category at once.
    server_.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Routes, mount point and thread pool are set before the server starts; the port is read
    // afterwards to form the origin used in feed links and in the program's environment.
    server_.start();
    origin_ = "http://127.0.0.1:" + std::to_string(server_.port);
  }

  // The program, with the built-in sources on the loopback server.
  std::unique_ptr<Session> start() {
    return std::make_unique<Session>(home_, KOLVEX_APP, std::vector<std::string>{},
                                     std::vector<std::string>{"KOLVEX_TEST_FEED_ORIGIN=" + origin_});
  }

  // Opens the custom feed of `items` in the application page.
  void open_feed(Session& s, const std::vector<Item>& items) {
    // Must be set before the page navigates, as the application may fetch the feed from then on.
    feed_ = rss(origin_, items);
    Json ready = poll(s, "return document.readyState === 'complete' ? location.href : null;", 30s);
    ASSERT_TRUE(ready.is_string()) << ready.dump();
    // Stores the feed through the application's own command and the chosen view in localStorage,
    // then loads the page again so that it starts on that feed. The zero timeout lets the script
    // return its value before navigation tears the document down. The __beforeReload mark lives on
    // the old window only, which is how the next poll tells the two documents apart.
    Json stored = s.run(
        R"JS(
      const feed = { id: 'window-feed', user_id: 'local-user', name: 'Window feed', url: ')JS" +
        origin_ +
        R"JS(/feed.rss', category: 'music', position: 0, added_at: new Date().toISOString(), deleted_at: null };
      await window.__KOLVEX__.core.invoke('db_set', { table: 'custom_feeds', data: feed, userId: 'local-user' });
      localStorage.setItem('feed-reader-navigation', JSON.stringify({ view: 'custom-feed', customFeedId: 'window-feed' }));
      window.__beforeReload = true;
      setTimeout(() => location.assign('/app'), 0);
      return true;
    )JS");
    ASSERT_EQ(stored, true) << stored.dump();
    // Gives null while the old document is still there or no card is visible; cards without a
    // layout box are not counted. The wrappers go in only on the pass that returns a count, so
    // they are installed once, and they forward each call after recording it.
    Json cards = poll(s, R"JS(
      if (window.__beforeReload) return null;
      const n = [...document.querySelectorAll('[data-testid=item-card]')].filter((c) => c.getClientRects().length > 0).length;
      if (n === 0) return null;
      // Every command and link opening from here on is recorded.
      const api = window.__KOLVEX__;
      window.__bridgeCalls = [];
      const invoke = api.core.invoke, openUrl = api.opener.openUrl;
      api.core.invoke = (cmd, args) => { window.__bridgeCalls.push({ cmd, args }); return invoke(cmd, args); };
      api.opener.openUrl = (url) => { window.__bridgeCalls.push({ cmd: 'open', args: url }); return openUrl(url); };
      return n;
    )JS",
                      60s);
    // The first non-zero count has to match, so the cards are expected to appear together. The
    // program's log is added to the failure message.
    ASSERT_EQ(cards, static_cast<int>(items.size())) << cards.dump() << "\n" << read_text(s.log());
  }

  Home home_;
  LoopbackServer server_;
  // The text of probe_ is a JavaScript function expression: the hostile test wraps it in
  // parentheses, calls it and awaits the result.
  std::string origin_, feed_, probe_;
  Json corpus_;
};

TEST_F(ReaderWindow, HostileArticlesStayInertInsideThePanel) {
  std::vector<Item> items;
  std::vector<std::string> names;
  for (const Json& payload : corpus_) {
    if (payload.contains("player")) continue;  // would frame a player from the internet
    // Numbered by items kept, not by position in the corpus, so skipped payloads leave no gaps and
    // names[n] belongs to "Hostile case n".
    const std::string n = std::to_string(items.size());
    const std::string name = payload["name"].get<std::string>();
    // The closing paragraph after the payload is the marker that the test waits for, so markup
    // that swallowed the rest of the article would show up as a case that is not shown.
    items.push_back({"Hostile case " + n, "/xss/" + n,
                     "<p>Case " + n + ": " + name + ", with text around the payload.</p>" +
                         payload["html"].get<std::string>() + "<p>The end of case " + n + ".</p>"});
    names.push_back(name);
  }
  // Guards against a corpus that shrank or was mostly skipped, where the loop would pass after
  // testing little.
  ASSERT_GE(items.size(), 40u);
  auto session = start();
  Session& s = *session;
  ASSERT_TRUE(s.ok());
  open_feed(s, items);

  // One script per case: open it from its card, probe the panel, close it.
  for (std::size_t n = 0; n < items.size(); ++n) {
    const std::string i = std::to_string(n);
    // until tries 100 times at 100 ms, about ten seconds. Titles are compared whole, so case 1
    // does not open case 10, and the full stop in the end marker does the same for the text: "case
    // 1." does not occur in "case 10.". from is taken once the article is shown, so calls holds
    // what was recorded while the probe ran.
    Json r = s.run(R"JS(
      const until = async (test) => {
        for (let t = 0; t < 100; t++) { const v = test(); if (v) return v; await new Promise((r) => setTimeout(r, 100)); }
        return null;
      };
      const title = 'Hostile case )JS" +
                   i + R"JS(';
      [...document.querySelectorAll('[data-testid=item-card] button')].find((b) => b.textContent === title).click();
      const shown = await until(() => document.querySelector('[data-testid=reader-text]')?.textContent.includes('The end of case )JS" +
                   i + R"JS(.'));
      if (!shown) return { error: 'not shown' };
      const from = window.__bridgeCalls.length;
      const report = await ()JS" +
                   probe_ + R"JS()();
      const calls = window.__bridgeCalls.slice(from);
      [...document.querySelectorAll('[data-testid=reader] button')].find((b) => b.textContent === 'Close').click();
      const closed = await until(() => !document.querySelector('[data-testid=reader]'));
      return { report, calls, closed: !!closed };
    )JS");
    // An article that never appeared returns only an error key and stops the test here, with the
    // payload's name.
    ASSERT_TRUE(r.is_object() && r.contains("report")) << names[n] << ": " << r.dump();
    // The whole object is compared, so a set flag, an entry in one of the lists or an additional
    // key fails the case.
    EXPECT_EQ(r["report"], Json::parse(R"({"flag":null,"elements":[],"attributes":[],"escaped":[]})"))
        << names[n];
    for (const Json& call : r["calls"]) {
      const std::string cmd = call.value("cmd", "");
      // rfind with position 0 is a prefix test. The one command accepted is a metadata lookup for
      // an article address of this feed.
      const bool lookup =
          cmd == "fetch_og_metadata" && call["args"].value("url", "").rfind(origin_ + "/xss/", 0) == 0;
      // For "open" the recorder stores the address itself as args, while other commands carry an
      // object; testing cmd first keeps get<std::string> away from those objects.
      const bool web_link = cmd == "open" && (call["args"].get<std::string>().rfind(origin_, 0) == 0 ||
                                              call["args"].get<std::string>().rfind("mailto:", 0) == 0);
      EXPECT_TRUE(lookup || web_link) << names[n] << ": " << call.dump();
    }
    // Fatal, because a panel left open would still be in the page when the next case looks for its
    // own.
    ASSERT_EQ(r["closed"], true) << names[n];
  }
  if (const char* dir = std::getenv("KOLVEX_SCREENSHOT_DIR")) {
    s.run("document.querySelector('[data-testid=item-card] button').click(); return true;");
    std::this_thread::sleep_for(1500ms);
    s.screenshot(fs::path(dir) / "window-reader.png");
  }
  // Asked once more after the last case, in the same document, so a script that ran late, after
  // its own case was probed, is caught too.
  EXPECT_EQ(s.run("return window.__xss ?? null;"), nullptr);
}

TEST_F(ReaderWindow, PodcastEnclosuresPlayThroughTheWebview) {
  auto session = start();
  Session& s = *session;
  ASSERT_TRUE(s.ok());
  open_feed(s, {{"Tone in MP3", "/pod/mp3", "<p>An MP3 episode.</p>", "/audio/tone.mp3", "audio/mpeg"},
                {"Tone in AAC", "/pod/aac", "<p>An AAC episode.</p>", "/audio/tone.m4a", "audio/mp4"}});
  for (const std::string title : {"Tone in MP3", "Tone in AAC"}) {
    // The listeners look __media up on window, so those added in the first round write to the
    // fresh object in the second; an error counted twice does no harm, as only a count above zero
    // matters. The old data-play-target marks are removed first, leaving a single button for the
    // click below to find.
    Json armed = s.run(R"JS(
      const audio = document.querySelector('audio');
      window.__media = { playing: false, errors: 0 };
      audio.addEventListener('playing', () => { window.__media.playing = true; });
      audio.addEventListener('error', () => { window.__media.errors++; });
      const card = [...document.querySelectorAll('[data-testid=item-card]')].find((c) => c.textContent.includes(')JS" +
                       title + R"JS('));
      document.querySelectorAll('[data-play-target]').forEach((b) => b.removeAttribute('data-play-target'));
      card.querySelector('button[aria-label="Play audio"]').setAttribute('data-play-target', '');
      return true;
    )JS");
    ASSERT_EQ(armed, true) << armed.dump();
    ASSERT_TRUE(s.click("button[data-play-target]")) << title;
    // The playing event alone is not enough: the position must also have passed 1.5 seconds
    // without a pause, which shows that the audio advances. At 1.2 seconds the script still gives
    // null and the poll goes on. A media error returns an object without time, which ends the wait
    // early and fails the check below.
    Json played = poll(s, R"JS(
      const audio = document.querySelector('audio');
      if (window.__media.errors > 0) return { error: audio.error && audio.error.code };
      return window.__media.playing && audio.currentTime > 1.5 && !audio.paused ? { time: audio.currentTime, src: audio.currentSrc } : null;
    )JS",
                       45s);
    ASSERT_TRUE(played.is_object() && played.contains("time")) << title << ": " << played.dump() << "\n"
                                                               << read_text(s.log());
    // Matches either tone file; which episode is playing is checked by the title in the player
    // bar.
    EXPECT_NE(played["src"].get<std::string>().find("/audio/tone."), std::string::npos) << played.dump();
    Json bar = s.run("return document.querySelector('[data-testid=audio-player-bar]').textContent;");
    EXPECT_NE(bar.get<std::string>().find(title), std::string::npos) << bar.dump();
    // Both rounds use the same file name, so the picture that remains shows the AAC episode.
    if (const char* dir = std::getenv("KOLVEX_SCREENSHOT_DIR"))
      s.screenshot(fs::path(dir) / "window-audio-bar.png");
  }
}

}  // namespace
}  // namespace kolvex
