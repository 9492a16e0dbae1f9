// Journeys through the real program in its window: the embedded site, the
// real core and store, the built-in sources served from loopback. Each ends
// with a screenshot in <build>/tests/platform/journeys/.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <set>

#include "webdriver_session.hpp"

namespace kolvex {
namespace {

using namespace window_test;

// 1x1 PNG.
constexpr unsigned char kPixel[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0xf8, 0xcf, 0x50, 0x0f, 0x00, 0x03, 0x86, 0x01, 0x80,
    0x5a, 0x34, 0x7d, 0x6b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The built-in sources on loopback: GET /<category>/<source name> answers an
// RSS feed of three items titled "<source> story <n>". Music answers late, so
// the start-up splash is on screen long enough to be seen.
class FeedServer {
 public:
  explicit FeedServer(std::chrono::milliseconds music_delay = 3000ms) {
    server_.Get("/img/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel), "image/png");
    });
    server_.Get("/article/.*", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content("<html><head><meta property=\"og:image\" content=\"" + origin() + "/img/og.png\"></head></html>",
                      "text/html");
    });
    server_.Get(R"(/([a-z]+)/([^/]+))", [this, music_delay](const httplib::Request& req, httplib::Response& res) {
      const std::string category = req.matches[1], source = req.matches[2];
      {
        std::lock_guard lock(mu_);
        requested_.insert(category + "/" + source);
      }
      if (category == "music") std::this_thread::sleep_for(music_delay);
      res.set_content(rss(category, source), "application/rss+xml");
    });
    // Both the preload and the page ask for every music source at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FeedServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool was_requested(const std::string& category_and_source) {
    std::lock_guard lock(mu_);
    return requested_.count(category_and_source) > 0;
  }

 private:
  std::string rss(const std::string& category, const std::string& source) const {
    std::string items;
    std::string slug;
    for (char c : source) slug += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
    const auto now = std::chrono::system_clock::now();
    for (int n = 0; n < 3; ++n) {
      // Spread over the last day, each source at its own minutes.
      const auto when = std::chrono::system_clock::to_time_t(now - std::chrono::minutes(30 + n * 240 + slug.size() * 7));
      char date[64];
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
      const std::string title = source + " story " + std::to_string(n);
      const std::string link = origin() + "/article/" + category + "/" + slug + "-" + std::to_string(n);
      items += "<item><title>" + xml_escape(title) + "</title><link>" + link + "</link><pubDate>" + date +
               "</pubDate><category>Music</category><description>" +
               xml_escape("<p>What happened in " + title + ".</p><img src=\"" + origin() + "/img/" + slug + ".png\">") +
               "</description></item>";
    }
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + xml_escape(source) + "</title>" + items +
           "</channel></rss>";
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::set<std::string> requested_;
};

fs::path shot(const std::string& name) {
  fs::create_directories(KOLVEX_JOURNEY_SHOTS);
  return fs::path(KOLVEX_JOURNEY_SHOTS) / (name + ".png");
}

// Page helpers every journey script starts with.
const std::string kHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, fn, ms = 60000) => {
    const end = Date.now() + ms;
    for (;;) {
      let value;
      try { value = fn(); } catch (e) { value = null; }
      if (value) return value;
      if (Date.now() > end) throw 'timed out waiting for ' + what;
      await sleep(50);
    }
  };
  const byText = (selector, text) => [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
)JS";

std::vector<std::string> journey_env(const FeedServer& feeds) {
  return {"KOLVEX_TEST_FEED_ORIGIN=" + feeds.origin()};
}

TEST(Journey, FirstStartShowsTheSplashThenReadsACategoryFromLoopbackFeeds) {
  FeedServer feeds;
  Home home;
  Session s(home, KOLVEX_JOURNEY_APP, {}, journey_env(feeds));
  ASSERT_TRUE(s.ok());

  // The splash comes first, with the shell's version, while music loads.
  Json splash = s.run(kHelpers + R"JS(
    const layer = await until('the splash', () => document.querySelector('[data-testid=splash-screen]'));
    const out = { heading: layer.querySelector('h1').textContent, page: !!document.querySelector('#app') };
    out.version = await until('the version line', () => {
      const line = [...layer.querySelectorAll('p')].find((p) => /^v/.test(p.textContent));
      return line && line.textContent;
    }, 10000).catch((e) => String(e));
    out.bar = !!layer.querySelector('[role=progressbar]');
    return out;
  )JS");
  EXPECT_EQ(splash["heading"], "KOLVEX") << splash.dump();
  EXPECT_EQ(splash["page"], false) << splash.dump();
  EXPECT_EQ(splash["version"], "v0.1.18") << splash.dump();
  EXPECT_EQ(splash["bar"], true) << splash.dump();
  // After the entrance (750 ms), while music still loads.
  s.run("await new Promise((r) => setTimeout(r, 900)); return null;");
  s.screenshot(shot("first-start-splash"));

  // Then the page, on Music, with items from the loopback sources.
  Json page = s.run(kHelpers + R"JS(
    await until('the page', () => document.querySelector('#app'));
    const view = await until('the music view', () => document.querySelector('[data-testid=category-feed-view][data-category=music]'));
    await until('music items', () => view.querySelectorAll('[data-testid=item-card]').length > 0);
    const current = document.querySelector('nav[aria-label=Sidebar] [aria-current=page]');
    return {
      splashGone: !document.querySelector('[data-testid=splash-screen]'),
      heading: view.querySelector('h1').textContent,
      cards: view.querySelectorAll('[data-testid=item-card]').length,
      current: current && current.textContent,
      sections: [...document.querySelectorAll('nav[aria-label=Sidebar] [aria-expanded]')].map((b) => b.textContent),
    };
  )JS");
  EXPECT_EQ(page["splashGone"], true) << page.dump();
  EXPECT_EQ(page["heading"], "Music") << page.dump();
  EXPECT_EQ(page["current"], "Music") << page.dump();
  EXPECT_EQ(page["cards"], 20) << page.dump();
  EXPECT_EQ(page["sections"], Json::array({"Categories", "Boards", "Custom Feeds"})) << page.dump();
  EXPECT_TRUE(feeds.was_requested("music/Pitchfork"));

  // Reading another category: its items, the row marked, the choice stored,
  // and a read mark in the store.
  Json games = s.run(kHelpers + R"JS(
    byText('nav[aria-label=Sidebar] button', 'Games').click();
    const view = await until('the games view', () => document.querySelector('[data-testid=category-feed-view][data-category=games]'));
    const card = await until('games items', () => [...view.querySelectorAll('[data-testid=item-card]')]
      .find((c) => /^(Kotaku|IGN|PC Gamer|Polygon|Rock Paper Shotgun) story/.test(c.textContent)));
    const text = [...view.querySelectorAll('[data-testid=item-card]')].map((c) => c.textContent).join(' | ');
    card.querySelector('button[aria-label="Mark as read"]').click();
    await until('the read mark', () => card.querySelector('button[aria-label="Mark as unread"]'));
    const rows = await window.__KOLVEX__.core.invoke('db_get', { table: 'read_items', userId: 'local-user' });
    return {
      text,
      current: document.querySelector('nav[aria-label=Sidebar] [aria-current=page]').textContent,
      navigation: JSON.parse(localStorage.getItem('feed-reader-navigation')),
      readLinks: rows.map((r) => r.item_id),
    };
  )JS");
  ASSERT_TRUE(games.contains("text")) << games.dump();
  const std::string text = games["text"].get<std::string>();
  EXPECT_NE(text.find("Kotaku story 0"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pitchfork"), std::string::npos) << text;
  EXPECT_EQ(games["current"], "Games") << games.dump();
  EXPECT_EQ(games["navigation"], Json({{"view", "category"}, {"categoryId", "games"}})) << games.dump();
  ASSERT_TRUE(games["readLinks"].is_array()) << games.dump();
  ASSERT_EQ(games["readLinks"].size(), 1u) << games.dump();
  EXPECT_NE(games["readLinks"][0].get<std::string>().find(feeds.origin() + "/article/games/"), std::string::npos)
      << games.dump();
  // The read card's fade and the thumbnails settle before the picture.
  s.run("await new Promise((r) => setTimeout(r, 1500)); return null;");
  s.screenshot(shot("first-start-reading-games"));
}

TEST(Journey, AppearanceChosenInOneRunIsKeptAfterARestart) {
  FeedServer feeds(0ms);
  Home home;
  const std::string wait_for_page = kHelpers + R"JS(
    await until('the music view', () => document.querySelector('[data-testid=category-feed-view] [data-testid=item-card]'));
    return {
      root: [...document.documentElement.classList].sort(),
      font: [...document.body.classList].filter((c) => /^font-/.test(c) && !/^font-var-/.test(c)),
      background: getComputedStyle(document.body).backgroundColor,
      family: getComputedStyle(document.body).fontFamily,
    };
  )JS";
  {
    Session s(home, KOLVEX_JOURNEY_APP, {}, journey_env(feeds));
    ASSERT_TRUE(s.ok());
    Json before = s.run(wait_for_page);
    EXPECT_EQ(before["font"], Json::array({"font-geist"})) << before.dump();
    EXPECT_EQ(before["root"], Json::array({"light"})) << before.dump();
    // The choices as the appearance settings store them; the driver kills
    // the program at the end, so give storage the moment a close would.
    Json stored = s.run(R"JS(
      localStorage.setItem('kolvex-theme', 'dark');
      localStorage.setItem('kolvex-font', 'merriweather');
      localStorage.setItem('kolvex-palette', 'ocean');
      await new Promise((r) => setTimeout(r, 1500));
      return localStorage.getItem('kolvex-palette');
    )JS");
    EXPECT_EQ(stored, "ocean");
  }
  {
    Session s(home, KOLVEX_JOURNEY_APP, {}, journey_env(feeds));
    ASSERT_TRUE(s.ok());
    Json after = s.run(wait_for_page);
    EXPECT_EQ(after["root"], Json::array({"dark", "palette-ocean"})) << after.dump();
    EXPECT_EQ(after["font"], Json::array({"font-merriweather"})) << after.dump();
    EXPECT_EQ(after["background"], "rgb(0, 26, 51)") << after.dump();
    EXPECT_EQ(after["family"].get<std::string>().rfind("Merriweather", 0), 0u) << after.dump();
    s.screenshot(shot("appearance-kept-after-restart"));
  }
}

// A stand-in for the backend's REST root on loopback: answers HEAD with 401
// (online) and every table with no rows, and keeps what it was asked.
class RestStandIn {
 public:
  RestStandIn() {
    // The server routes HEAD through the GET handlers.
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "HEAD") {
        note("HEAD " + req.path);
        res.status = 401;
        return;
      }
      note("GET " + req.path + " apikey=" + req.get_header_value("apikey"));
      res.set_content("[]", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RestStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/t/journey/rest/v1/"; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void note(std::string line) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(line));
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Journey, TestSettingsPointTheBackendAtLoopbackAndRefuseAPlainRemoteAddress) {
  RestStandIn rest;
  FeedServer feeds(0ms);
  Home home;
  {
    Session s(home, KOLVEX_JOURNEY_APP, {},
              {"KOLVEX_TEST_FEED_ORIGIN=" + feeds.origin(), "KOLVEX_TEST_REST_URL=" + rest.base(),
               "KOLVEX_TEST_ANON_KEY=journey-anon-key"});
    ASSERT_TRUE(s.ok());
    Json report = s.run(R"JS(
      try {
        return await window.__KOLVEX__.core.invoke('sync_now', { userId: 'journey-user', token: 'journey-token' });
      } catch (e) { return { rejected: String(e) }; }
    )JS");
    EXPECT_TRUE(report.contains("pulled")) << report.dump();
    // The connectivity probe runs at start and then every 30 s.
    for (int i = 0; i < 300 && !contains(rest.seen(), "HEAD /t/journey/rest/v1/"); ++i) std::this_thread::sleep_for(100ms);
    const auto seen = rest.seen();
    EXPECT_TRUE(contains(seen, "HEAD /t/journey/rest/v1/")) << ::testing::PrintToString(seen);
    EXPECT_TRUE(contains(seen, "GET /t/journey/rest/v1/boards apikey=journey-anon-key"))
        << ::testing::PrintToString(seen);
  }

  Process refused({KOLVEX_JOURNEY_APP}, home.env({"KOLVEX_TEST_REST_URL=http://backend.example/rest/v1/"}),
                  home.root / "refused.log");
  EXPECT_EQ(refused.wait_exit(30s), 2);
  EXPECT_NE(read_text(home.root / "refused.log").find("KOLVEX_TEST_REST_URL"), std::string::npos);
}

}  // namespace
}  // namespace kolvex
