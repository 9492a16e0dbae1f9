// Journeys through the real program in its window: the embedded site, the
// real core and store, the built-in sources served from loopback. Each ends
// with a screenshot in <build>/tests/platform/journeys/.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "webdriver_session.hpp"

namespace kolvex {
namespace {

using namespace window_test;

// 1x1 PNG.
constexpr unsigned char kPixel[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                    0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                    0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                                    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x64, 0xf8, 0xcf, 0x50,
                                    0x0f, 0x00, 0x03, 0x86, 0x01, 0x80, 0x5a, 0x34, 0x7d, 0x6b, 0x00, 0x00,
                                    0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The built-in sources on loopback: GET /<category>/<source name> answers an
// RSS feed of three items titled "<source> story <n>". Music answers late, so
// the start-up splash is on screen long enough to be seen.
class FeedServer {
 public:
  explicit FeedServer(std::chrono::milliseconds music_delay = 0ms) : music_delay_(music_delay) {
    server_.Get("/img/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel), "image/png");
    });
    server_.Get("/article/.*", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          "<html><head><meta property=\"og:image\" content=\"" + origin() + "/img/og.png\"></head></html>",
          "text/html");
    });
    server_.Get(R"(/([a-z]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string category = req.matches[1], source = req.matches[2];
      {
        std::lock_guard lock(mu_);
        requested_.insert(category + "/" + source);
      }
      if (category == "music") std::this_thread::sleep_for(music_delay_.load());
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
  void set_music_delay(std::chrono::milliseconds delay) { music_delay_ = delay; }
  // From now on the source's feed also carries `n` items published just now,
  // titled "<source> fresh <k>".
  void publish(const std::string& category, const std::string& source, int n) {
    std::lock_guard lock(mu_);
    fresh_[category + "/" + source] = {n, std::chrono::system_clock::now()};
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool was_requested(const std::string& category_and_source) {
    std::lock_guard lock(mu_);
    return requested_.count(category_and_source) > 0;
  }

 private:
  std::string rss(const std::string& category, const std::string& source) {
    std::string items;
    std::string slug;
    for (char c : source) slug += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
    auto item = [&](const std::string& title, const std::string& link,
                    std::chrono::system_clock::time_point at) {
      const auto when = std::chrono::system_clock::to_time_t(at);
      char date[64];
      std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
      items += "<item><title>" + xml_escape(title) + "</title><link>" + link + "</link><pubDate>" + date +
               "</pubDate><category>Music</category><description>" +
               xml_escape("<p>What happened in " + title + ".</p><img src=\"" + origin() + "/img/" + slug +
                          ".png\">") +
               "</description></item>";
    };
    const auto now = std::chrono::system_clock::now();
    std::pair<int, std::chrono::system_clock::time_point> fresh{0, now};
    {
      std::lock_guard lock(mu_);
      if (auto it = fresh_.find(category + "/" + source); it != fresh_.end()) fresh = it->second;
    }
    for (int k = 0; k < fresh.first; ++k)
      item(source + " fresh " + std::to_string(k),
           origin() + "/article/" + category + "/" + slug + "-fresh-" + std::to_string(k), fresh.second);
    // Spread over the last day, each source at its own minutes.
    for (int n = 0; n < 3; ++n)
      item(source + " story " + std::to_string(n),
           origin() + "/article/" + category + "/" + slug + "-" + std::to_string(n),
           now - std::chrono::minutes(30 + n * 240 + slug.size() * 7));
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + xml_escape(source) + "</title>" +
           items + "</channel></rss>";
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<std::chrono::milliseconds> music_delay_;
  std::mutex mu_;
  std::set<std::string> requested_;
  std::map<std::string, std::pair<int, std::chrono::system_clock::time_point>> fresh_;
};

// One journey: the loopback feeds, a private home, and the program in its
// window, started by launch() (again for a restart in the same home).
class Journey : public ::testing::Test {
 protected:
  void launch(const std::vector<std::string>& extra_env = {}) {
    session_.reset();
    std::vector<std::string> env = {"KOLVEX_TEST_FEED_ORIGIN=" + feeds_.origin()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    session_ = std::make_unique<Session>(home_, KOLVEX_JOURNEY_APP, std::vector<std::string>{}, env);
  }
  Session& s() { return *session_; }

  // Runs a script with kPageHelpers in scope.
  Json page(const std::string& body) { return s().run(kPageHelpers + body); }

  // The live rows of a table of the local user, through the page's bridge.
  Json rows(const std::string& table) {
    return s().run("return await window.__KOLVEX__.core.invoke('db_get', { table: '" + table +
                   "', userId: 'local-user' });");
  }

  // Waits for the page on a category with its items.
  Json wait_for_category(const std::string& category) {
    return page(R"JS(
      const view = await until('the )JS" +
                category + R"JS( view', () =>
        document.querySelector('[data-testid=category-feed-view][data-category=)JS" +
                category + R"JS(]'));
      await until('its items', () => view.querySelectorAll('[data-testid=item-card]').length > 0);
      return [...view.querySelectorAll('[data-testid=item-card]')].map((c) => c.querySelector('button').textContent);
    )JS");
  }

  // Lets animations settle, then saves the window as <name>.png.
  void shot(const std::string& name, std::chrono::milliseconds settle = 1000ms) {
    std::this_thread::sleep_for(settle);
    fs::create_directories(KOLVEX_JOURNEY_SHOTS);
    s().screenshot(fs::path(KOLVEX_JOURNEY_SHOTS) / (name + ".png"));
  }

  FeedServer feeds_;
  Home home_;
  std::unique_ptr<Session> session_;
};

TEST_F(Journey, FirstStartShowsTheSplashThenReadsACategoryFromLoopbackFeeds) {
  // Music answers late, so the splash is on screen long enough to be seen.
  feeds_.set_music_delay(3000ms);
  launch();
  ASSERT_TRUE(s().ok());

  // The splash comes first, with the shell's version, while music loads.
  Json splash = page(R"JS(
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
  shot("first-start-splash", 900ms);

  // Then the page, on Music, with items from the loopback sources.
  Json shown = page(R"JS(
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
  EXPECT_EQ(shown["splashGone"], true) << shown.dump();
  EXPECT_EQ(shown["heading"], "Music") << shown.dump();
  EXPECT_EQ(shown["current"], "Music") << shown.dump();
  EXPECT_EQ(shown["cards"], 20) << shown.dump();
  EXPECT_EQ(shown["sections"], Json::array({"Categories", "Boards", "Custom Feeds"})) << shown.dump();
  EXPECT_TRUE(feeds_.was_requested("music/Pitchfork"));

  // Reading another category: its items, the row marked, the choice stored,
  // and a read mark in the store.
  Json games = page(R"JS(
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
  EXPECT_NE(games["readLinks"][0].get<std::string>().find(feeds_.origin() + "/article/games/"),
            std::string::npos)
      << games.dump();
  // The read card's fade and the thumbnails settle before the picture.
  shot("first-start-reading-games", 1500ms);
}

TEST_F(Journey, AppearanceChosenInOneRunIsKeptAfterARestart) {
  const std::string wait_for_page = R"JS(
    await until('the music view', () => document.querySelector('[data-testid=category-feed-view] [data-testid=item-card]'));
    return {
      root: [...document.documentElement.classList].sort(),
      font: [...document.body.classList].filter((c) => /^font-/.test(c) && !/^font-var-/.test(c)),
      background: getComputedStyle(document.body).backgroundColor,
      family: getComputedStyle(document.body).fontFamily,
    };
  )JS";
  {
    launch();
    ASSERT_TRUE(s().ok());
    Json before = page(wait_for_page);
    EXPECT_EQ(before["font"], Json::array({"font-geist"})) << before.dump();
    EXPECT_EQ(before["root"], Json::array({"light"})) << before.dump();
    // The choices as the appearance settings store them; the driver kills
    // the program at the end, so give storage the moment a close would.
    Json stored = page(R"JS(
      localStorage.setItem('kolvex-theme', 'dark');
      localStorage.setItem('kolvex-font', 'merriweather');
      localStorage.setItem('kolvex-palette', 'ocean');
      await new Promise((r) => setTimeout(r, 1500));
      return localStorage.getItem('kolvex-palette');
    )JS");
    EXPECT_EQ(stored, "ocean");
  }
  {
    launch();
    ASSERT_TRUE(s().ok());
    Json after = page(wait_for_page);
    EXPECT_EQ(after["root"], Json::array({"dark", "palette-ocean"})) << after.dump();
    EXPECT_EQ(after["font"], Json::array({"font-merriweather"})) << after.dump();
    EXPECT_EQ(after["background"], "rgb(0, 26, 51)") << after.dump();
    EXPECT_EQ(after["family"].get<std::string>().rfind("Merriweather", 0), 0u) << after.dump();
    shot("appearance-kept-after-restart", 0ms);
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

TEST_F(Journey, TestSettingsPointTheBackendAtLoopbackAndRefuseAPlainRemoteAddress) {
  RestStandIn rest;
  {
    launch({"KOLVEX_TEST_REST_URL=" + rest.base(), "KOLVEX_TEST_ANON_KEY=journey-anon-key"});
    ASSERT_TRUE(s().ok());
    Json report = s().run(R"JS(
      try {
        return await window.__KOLVEX__.core.invoke('sync_now', { userId: 'journey-user', token: 'journey-token' });
      } catch (e) { return { rejected: String(e) }; }
    )JS");
    EXPECT_TRUE(report.contains("pulled")) << report.dump();
    // The connectivity probe runs at start and then every 30 s.
    for (int i = 0; i < 300 && !contains(rest.seen(), "HEAD /t/journey/rest/v1/"); ++i)
      std::this_thread::sleep_for(100ms);
    const auto seen = rest.seen();
    EXPECT_TRUE(contains(seen, "HEAD /t/journey/rest/v1/")) << ::testing::PrintToString(seen);
    EXPECT_TRUE(contains(seen, "GET /t/journey/rest/v1/boards apikey=journey-anon-key"))
        << ::testing::PrintToString(seen);
  }

  session_.reset();
  Process refused({KOLVEX_JOURNEY_APP}, home_.env({"KOLVEX_TEST_REST_URL=http://backend.example/rest/v1/"}),
                  home_.root / "refused.log");
  EXPECT_EQ(refused.wait_exit(30s), 2);
  EXPECT_NE(read_text(home_.root / "refused.log").find("KOLVEX_TEST_REST_URL"), std::string::npos);
}

// The card of the shown list whose title is `title`, as a page expression.
std::string card(const std::string& title) {
  return "[...document.querySelectorAll('[data-testid=item-card]')].find((c) => c.querySelector('button')"
         ".textContent === " +
         Json(title).dump() + ")";
}

// A menu item (or any role=menuitem*) whose text is `text`, as a page expression.
std::string menu_item(const std::string& text) {
  return "[...document.querySelectorAll('[role^=menuitem]')].find((m) => m.textContent.trim() === " +
         Json(text).dump() + ")";
}

TEST_F(Journey, ReaderOpensAndClosesAndItemsAreSavedToReadLaterAndANewBoard) {
  launch();
  ASSERT_TRUE(s().ok());
  ASSERT_TRUE(wait_for_category("music").is_array());

  // The reader opens on a card's title and closes on Escape; reading in it
  // does not mark the item read.
  Json reader = page(R"JS(
    const card = )JS" +
                     card("Pitchfork story 0") + R"JS(;
    card.querySelector('button').click();
    const panel = await until('the reader', () => document.querySelector('[data-testid=reader]'));
    await until('its text', () => panel.querySelector('[data-testid=reader-body] h2'));
    const out = {
      title: panel.querySelector('[data-testid=reader-body] h2').textContent,
      visit: !!byText('[data-testid=reader] a, [data-testid=reader] button', 'Visit Website'),
    };
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until('the reader to close', () => !document.querySelector('[data-testid=reader]'));
    out.read = (await window.__KOLVEX__.core.invoke('db_get', { table: 'read_items', userId: 'local-user' })).length;
    return out;
  )JS");
  EXPECT_EQ(reader, Json({{"title", "Pitchfork story 0"}, {"visit", true}, {"read", 0}})) << reader.dump();

  // Read Later from the card: the sidebar counts it and the store holds it.
  Json saved = page(R"JS(
    const card = )JS" +
                    card("Pitchfork story 0") + R"JS(;
    card.querySelector('button[aria-label="Add to Read Later"]').click();
    await until('the saved mark', () => card.querySelector('button[aria-label="Remove from Read Later"]'));
    await until('the badge', () => byText('nav[aria-label=Sidebar] button', 'Read Later1'));
    const rows = await window.__KOLVEX__.core.invoke('db_get', { table: 'board_items', userId: 'local-user' });
    return rows.map((r) => [r.board_id, JSON.parse(r.item_data).title]);
  )JS");
  EXPECT_EQ(saved, Json::array({Json::array({"read-later", "Pitchfork story 0"})})) << saved.dump();

  // A new board from the sidebar, then the card's star menu puts the item on it.
  ASSERT_TRUE(s().click_found("byText('nav[aria-label=Sidebar] button', 'New Board')"));
  ASSERT_TRUE(s().type("[role=dialog] input", "  Research  "));
  ASSERT_TRUE(s().click_found("byText('[role=dialog] button[type=submit]', 'Create Board')"));
  Json board = page(R"JS(
    await until('the board row', () => byText('nav[aria-label=Sidebar] button', 'Research'));
    await until('the dialog to close', () => !document.querySelector('[role=dialog]'));
    return (await window.__KOLVEX__.core.invoke('db_get', { table: 'boards', userId: 'local-user' }))
      .filter((b) => b.name === 'Research').map((b) => b.id);
  )JS");
  ASSERT_TRUE(board.is_array() && board.size() == 1) << board.dump();
  ASSERT_TRUE(
      s().click_found(card("Stereogum story 0") + ".querySelector('button[aria-label=\"Add to board\"]')"));
  ASSERT_TRUE(s().click_found(menu_item("Research")));

  // The board's view lists the saved item.
  Json view = page(R"JS(
    await until('the card mark', () => )JS" +
                   card("Stereogum story 0") + R"JS(.textContent.includes('in Research'));
    byText('nav[aria-label=Sidebar] button', 'Research1').click();
    const section = await until('the board view', () => document.querySelector('[data-testid=board-view]'));
    await until('its card', () => section.querySelector('[data-testid=board-item-card]'));
    const rows = await window.__KOLVEX__.core.invoke('db_get', { table: 'board_items', userId: 'local-user' });
    return {
      heading: section.querySelector('h1').textContent,
      text: section.textContent,
      stored: rows.filter((r) => r.board_id === )JS" +
                   board[0].dump() + R"JS().map((r) => JSON.parse(r.item_data).title),
      navigation: JSON.parse(localStorage.getItem('feed-reader-navigation')),
    };
  )JS");
  EXPECT_EQ(view["heading"], "Research") << view.dump();
  EXPECT_NE(view.value("text", "").find("1 item"), std::string::npos) << view.dump();
  EXPECT_NE(view.value("text", "").find("Stereogum story 0"), std::string::npos) << view.dump();
  EXPECT_EQ(view["stored"], Json::array({"Stereogum story 0"})) << view.dump();
  EXPECT_EQ(view["navigation"], Json({{"view", "collection"}, {"collectionId", board[0]}})) << view.dump();
  shot("board-view");
}

TEST_F(Journey, CustomFeedIsAddedReadAndRemoved) {
  launch();
  ASSERT_TRUE(s().ok());
  ASSERT_TRUE(wait_for_category("music").is_array());
  const std::string url = feeds_.origin() + "/club/Night%20Club";
  ASSERT_TRUE(s().click_found("byText('nav[aria-label=Sidebar] button', 'Add Feed')"));
  ASSERT_TRUE(s().type("[role=dialog] input[type=url]", url));
  ASSERT_TRUE(s().type("[role=dialog] input:not([type=url])", "Night Club"));
  ASSERT_TRUE(s().click_found("byText('[role=dialog] button[type=submit]', 'Add Feed')"));

  Json added = page(R"JS(
    await until('the feed row', () => byText('nav[aria-label=Sidebar] button', 'Night Club'));
    byText('nav[aria-label=Sidebar] button', 'Night Club').click();
    const view = await until('the feed view', () => document.querySelector('[data-testid=custom-feed-view]'));
    await until('its items', () => view.querySelectorAll('[data-testid=item-card]').length === 3);
    const rows = await window.__KOLVEX__.core.invoke('db_get', { table: 'custom_feeds', userId: 'local-user' });
    return {
      heading: view.querySelector('h1').textContent,
      titles: [...view.querySelectorAll('[data-testid=item-card]')].map((c) => c.querySelector('button').textContent),
      urlShown: view.textContent.includes(')JS" +
                    url + R"JS('),
      stored: rows.map((r) => [r.name, r.url]),
    };
  )JS");
  EXPECT_EQ(added["heading"], "Night Club") << added.dump();
  EXPECT_EQ(added["titles"], Json::array({"Night Club story 0", "Night Club story 1", "Night Club story 2"}))
      << added.dump();
  EXPECT_EQ(added["urlShown"], true) << added.dump();
  EXPECT_EQ(added["stored"], Json::array({Json::array({"Night Club", url})})) << added.dump();
  shot("custom-feed-added");

  ASSERT_TRUE(
      s().click_found("document.querySelector('[data-testid=custom-feed-view] button[aria-label=Options]')"));
  ASSERT_TRUE(s().click_found(menu_item("Delete Feed")));
  Json removed = page(R"JS(
    await until('music', () => document.querySelector('[data-testid=category-feed-view][data-category=music]'));
    await until('the row to go', () => !byText('nav[aria-label=Sidebar] button', 'Night Club'));
    return (await window.__KOLVEX__.core.invoke('db_get', { table: 'custom_feeds', userId: 'local-user' })).length;
  )JS");
  EXPECT_EQ(removed, 0) << removed.dump();
}

TEST_F(Journey, MutingASourceAndNarrowingToSourcesHoldAcrossAReload) {
  launch();
  ASSERT_TRUE(s().ok());
  ASSERT_TRUE(wait_for_category("music").is_array());

  // Mute from a card's menu: its items go and a chip names it.
  ASSERT_TRUE(
      s().click_found(card("Pitchfork story 0") + ".querySelector('button[aria-label=\"More actions\"]')"));
  ASSERT_TRUE(s().click_found(menu_item("Mute Pitchfork")));
  Json muted = page(R"JS(
    const chip = await until('the chip', () => document.querySelector('[data-testid=muted-chips] button'));
    await until('Pitchfork gone', () => ![...document.querySelectorAll('[data-testid=item-card]')].some((c) => c.textContent.includes('Pitchfork')));
    const rows = await window.__KOLVEX__.core.invoke('db_get', { table: 'muted_sources', userId: 'local-user' });
    return { chip: chip.textContent, stored: rows.map((r) => [r.source_name, r.category]) };
  )JS");
  EXPECT_EQ(muted, Json({{"chip", "Muted: Pitchfork"},
                         {"stored", Json::array({Json::array({"Pitchfork", "music"})})}}))
      << muted.dump();
  shot("muted-pitchfork");

  // The chip unmutes: the items come back and the store forgets the mute.
  Json unmuted = page(R"JS(
    document.querySelector('[data-testid=muted-chips] button').click();
    await until('Pitchfork back', () => [...document.querySelectorAll('[data-testid=item-card]')].some((c) => c.textContent.includes('Pitchfork')));
    // The write follows the screen.
    let rows = [];
    for (let i = 0; i < 100; i++) {
      rows = await window.__KOLVEX__.core.invoke('db_get', { table: 'muted_sources', userId: 'local-user' });
      if (rows.every((r) => r.deleted_at)) break;
      await sleep(100);
    }
    return { chips: !!document.querySelector('[data-testid=muted-chips]'), stored: rows.filter((r) => !r.deleted_at) };
  )JS");
  EXPECT_EQ(unmuted, Json({{"chips", false}, {"stored", Json::array()}})) << unmuted.dump();

  // Narrow Music to every source but Pitchfork through the view menu.
  ASSERT_TRUE(s().click_found(
      "document.querySelector('[data-testid=category-feed-view] button[aria-label=Options]')"));
  // The submenu and its items act on their own click.
  Json narrowed = page(R"JS(
    const sources = await until('Sources', () => [...document.querySelectorAll('[role=menuitem]')].find((m) => m.textContent.startsWith('Sources')));
    sources.click();
    const pitchfork = await until('its Pitchfork', () => )JS" +
                       menu_item("Pitchfork") + R"JS();
    pitchfork.click();
    await until('13 of 14', () => sources.textContent.includes('13/14'));
    document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until('the narrowed list', () => {
      const cards = [...document.querySelectorAll('[data-testid=item-card]')];
      return cards.length > 0 && !cards.some((c) => c.textContent.includes('Pitchfork'));
    });
    const rows = await window.__KOLVEX__.core.invoke('db_get', { table: 'source_filters', userId: 'local-user' });
    return rows.map((r) => [r.category, r.mode, (typeof r.sources === 'string' ? JSON.parse(r.sources) : r.sources).length]);
  )JS");
  EXPECT_EQ(narrowed, Json::array({Json::array({"music", "some", 13})})) << narrowed.dump();

  // After a reload the first list shown is already narrowed: the start-up
  // preload's whole-category page is not taken for it.
  s().run("setTimeout(() => location.reload(), 50); return true;");
  std::this_thread::sleep_for(300ms);
  Json first = poll(s(), R"JS(
    const cards = [...document.querySelectorAll('[data-testid=category-feed-view][data-category=music] [data-testid=item-card]')];
    if (cards.length === 0) return null;
    return cards.map((c) => c.querySelector('button').textContent);
  )JS",
                    60s);
  ASSERT_TRUE(first.is_array()) << first.dump();
  EXPECT_EQ(first.dump().find("Pitchfork"), std::string::npos) << first.dump();
  EXPECT_TRUE(feeds_.was_requested("music/Pitchfork"));  // by the preload, for the whole category
  shot("narrowed-after-reload");
}

TEST_F(Journey, PagingAndTheNewItemsPill) {
  launch();
  ASSERT_TRUE(s().ok());
  Json first = wait_for_category("music");
  ASSERT_TRUE(first.is_array()) << first.dump();
  EXPECT_EQ(first.size(), 20u) << first.dump();

  // Two items appear at a source; the next page, under the first page's
  // anchor, counts them instead of shifting the list. (Feed times are whole
  // seconds: publish clearly after the anchor.)
  std::this_thread::sleep_for(2s);
  feeds_.publish("music", "Stereogum", 2);
  Json paged = page(R"JS(
    const main = document.querySelector('[data-testid=main-column]');
    const count = () => document.querySelectorAll('[data-testid=item-card]').length;
    await until('the next page', () => { main.scrollTo(0, main.scrollHeight); return count() > 20; });
    const pill = await until('the pill', () => [...document.querySelectorAll('button')].find((b) => /new item/.test(b.textContent)));
    return {
      cards: count(),
      pill: pill.textContent.trim(),
      fresh: [...document.querySelectorAll('[data-testid=item-card]')].some((c) => c.textContent.includes('Stereogum fresh')),
      header: document.querySelector('[data-testid=sticky-header]')?.getAttribute('data-shown'),
    };
  )JS");
  EXPECT_GT(paged.value("cards", 0), 20) << paged.dump();
  EXPECT_EQ(paged["pill"], "2 new items") << paged.dump();
  EXPECT_EQ(paged["fresh"], false) << paged.dump();
  EXPECT_EQ(paged["header"], "true") << paged.dump();
  // Shown means on screen: in place at the top of the main column, opaque,
  // and what the window has under the pointer there, not just a flag.
  Json header = page(R"JS(
    await sleep(400);
    const main = document.querySelector('[data-testid=main-column]').getBoundingClientRect();
    const bar = document.querySelector('[data-testid=sticky-header]');
    const box = bar.getBoundingClientRect();
    // The bar's left half: the pill floats over its middle.
    const hit = document.elementFromPoint(box.left + box.width / 4, box.top + box.height / 2);
    return {
      top: Math.round(box.top - main.top), height: Math.round(box.height),
      opacity: getComputedStyle(bar).opacity, onTop: bar.contains(hit),
      hit: hit ? hit.outerHTML.slice(0, 200) : null,
      pillOnTop: (() => {
        const pill = [...document.querySelectorAll('button')].find((b) => /new item/.test(b.textContent));
        const p = pill.getBoundingClientRect();
        return pill.contains(document.elementFromPoint(p.left + p.width / 2, p.top + p.height / 2));
      })(),
    };
  )JS");
  EXPECT_EQ(header.value("top", -1), 0) << header.dump();
  EXPECT_EQ(header.value("height", 0), 65) << header.dump();
  EXPECT_EQ(header["opacity"], "1") << header.dump();
  EXPECT_EQ(header["onTop"], true) << header.dump();
  EXPECT_EQ(header["pillOnTop"], true) << header.dump();  // the pill floats over the bar
  // ... and painted: the window's own pixels carry the bar's bottom border
  // as one unbroken line across the main column's left part, over the cards
  // beneath.
  Json border = page("const png = '" + s().screenshot_base64() + R"JS(';
    const img = new Image();
    await new Promise((resolve, reject) => { img.onload = resolve; img.onerror = reject; img.src = 'data:image/png;base64,' + png; });
    const canvas = document.createElement('canvas');
    canvas.width = img.width; canvas.height = img.height;
    const g = canvas.getContext('2d');
    g.drawImage(img, 0, 0);
    const main = document.querySelector('[data-testid=main-column]').getBoundingClientRect();
    const box = document.querySelector('[data-testid=sticky-header]').getBoundingClientRect();
    const scale = img.width / window.innerWidth;
    const y = Math.floor((box.bottom - 0.5) * scale), x0 = Math.ceil((main.left + 8) * scale);
    const row = g.getImageData(x0, y, Math.floor((main.left + main.width * 0.35) * scale) - x0, 1).data;
    const colours = new Set();
    for (let i = 0; i < row.length; i += 4) colours.add(row.slice(i, i + 3).join(','));
    return [...colours];
  )JS");
  EXPECT_EQ(border.size(), 1u) << border.dump();
  shot("paging-new-items-pill");

  // The pill reloads from the top: the new items lead and the pill goes.
  Json pulled = page(R"JS(
    [...document.querySelectorAll('button')].find((b) => /new item/.test(b.textContent)).click();
    await until('fresh items', () => document.querySelector('[data-testid=item-card]')?.textContent.includes('Stereogum fresh'));
    await until('the pill to go', () => ![...document.querySelectorAll('button')].some((b) => /new item/.test(b.textContent)));
    return document.querySelector('[data-testid=item-card] button').textContent;
  )JS");
  ASSERT_TRUE(pulled.is_string()) << pulled.dump();
  EXPECT_EQ(pulled.get<std::string>().rfind("Stereogum fresh ", 0), 0u) << pulled.dump();
}

TEST_F(Journey, SidebarCategoriesReorderByKeyboardAndKeepTheirOrder) {
  launch();
  ASSERT_TRUE(s().ok());
  ASSERT_TRUE(wait_for_category("music").is_array());
  const std::string order = R"JS(
    const order = () => [...document.querySelectorAll('nav[aria-label=Sidebar] [data-sortable-id]')]
      .map((r) => r.getAttribute('data-sortable-id')).filter((id) => ['music', 'tv', 'games', 'books'].includes(id));
  )JS";
  // Space picks Music up, ArrowDown moves it below TV Shows, Space drops it.
  Json moved = page(order + R"JS(
    byText('nav[aria-label=Sidebar] button', 'Music').focus();
    for (const [code, key] of [['Space', ' '], ['ArrowDown', 'ArrowDown'], ['Space', ' ']]) {
      document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { code, key, bubbles: true, cancelable: true }));
      await sleep(400);
    }
    await until('the new order', () => order()[0] === 'tv', 10000).catch(() => {});
    return { shown: order(), stored: JSON.parse(localStorage.getItem('category-order')), view: document.querySelector('[data-testid=category-feed-view]').getAttribute('data-category') };
  )JS");
  const Json expected = Json::array({"tv", "music", "games", "books"});
  EXPECT_EQ(moved, Json({{"shown", expected}, {"stored", expected}, {"view", "music"}})) << moved.dump();

  s().run("setTimeout(() => location.reload(), 50); return true;");
  std::this_thread::sleep_for(300ms);
  Json kept = poll(s(), order + R"JS(
    return document.querySelector('[data-testid=category-feed-view] [data-testid=item-card]') ? order() : null;
  )JS",
                   60s);
  EXPECT_EQ(kept, expected) << kept.dump();
  shot("categories-reordered");
}

}  // namespace
}  // namespace kolvex
