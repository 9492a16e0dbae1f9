// Journeys through the real program in its window: the embedded site, the
// real core and store, the built-in sources served from loopback. Each ends
// with a screenshot in <build>/tests/platform/journeys/.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <set>

#include "db/sqlite.hpp"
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

// A source's name as it shows in its article addresses: "Rock Paper Shotgun"
// is "rock-paper-shotgun".
std::string slug_of(const std::string& source) {
  // Works byte by byte, so the slug is as long as the name, and FeedServer derives story times
  // from that length. The cast matters: isalnum is undefined for a negative char, which a
  // non-ASCII byte can be.
  std::string slug;
  for (char c : source) slug += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
  return slug;
}

// `seconds` of a quiet 440 Hz tone as 8 kHz mono 16-bit PCM in a WAV file.
std::string tone_wav(int seconds) {
  constexpr std::uint32_t rate = 8000;
  // Two bytes a sample: 30 seconds give 8000 * 2 * 30 = 480000 bytes.
  const std::uint32_t data_bytes = rate * 2 * static_cast<std::uint32_t>(seconds);
  std::string out;
  // Writes the lowest byte first whatever the machine's own order, as WAV requires: le(8000, 4)
  // gives 40 1f 00 00 in hex.
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out += "RIFF";
  // The RIFF size leaves out its own eight bytes. What follows is "WAVE" (4), the format chunk (8
  // + 16) and the data chunk's header (8), 36 in all, and then the samples.
  le(36 + data_bytes, 4);
  out += "WAVEfmt ";
  // The length of the format fields below: 2 + 2 + 4 + 4 + 2 + 2 = 16.
  le(16, 4);
  le(1, 2);  // PCM
  le(1, 2);  // mono
  le(rate, 4);
  // Bytes per second, 16000, followed by bytes per sample frame and bits per sample. All three
  // follow from mono 16-bit samples and have to change together with them.
  le(rate * 2, 4);
  le(2, 2);
  le(16, 2);
  out += "data";
  le(data_bytes, 4);
  // Halving the byte count gives the number of samples. The peak of 3000 fits in 16 signed bits,
  // and the step through uint16_t keeps a negative sample's bit pattern for le().
  for (std::uint32_t n = 0; n < data_bytes / 2; ++n)
    le(static_cast<std::uint16_t>(static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440 * n / rate))), 2);
  return out;
}

// The built-in sources on loopback: GET /<category>/<source name> answers an
// RSS feed of three items titled "<source> story <n>"; in the "club" category
// (a custom feed's) story 0 is a podcast episode, /audio/tone.wav. Music
// answers late, so the start-up splash is on screen long enough to be seen.
class FeedServer {
 public:
  // Routes are tried in the order they are added, and the two-part feed route also matches
  // /img/og.png and /audio/tone.wav. The image and audio routes therefore have to come before it,
  // or those requests would be answered with RSS and recorded as sources.
  explicit FeedServer(std::chrono::milliseconds music_delay = 0ms) : music_delay_(music_delay) {
    server_.Get("/img/.*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(reinterpret_cast<const char*>(kPixel), sizeof kPixel), "image/png");
    });
    server_.Get("/audio/tone.wav", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(tone_, "audio/wav");
    });
    // Article pages carry nothing but an og:image, which is enough for a reader that looks there
    // for a picture.
    server_.Get("/article/.*", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          "<html><head><meta property=\"og:image\" content=\"" + origin() + "/img/og.png\"></head></html>",
          "text/html");
    });
    // The path is matched after percent decoding, so /club/Night%20Club arrives as the source
    // "Night Club", and that is the name its story titles carry.
    server_.Get(R"(/([a-z]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string category = req.matches[1], source = req.matches[2];
      {
        // The lock ends with this block, before the delay and before rss(). Held during the sleep
        // it would make the music requests wait for one another, and rss() locks the same
        // non-recursive mutex and would deadlock.
        std::lock_guard lock(mu_);
        requested_.insert(category + "/" + source);
      }
      if (category == "music") std::this_thread::sleep_for(music_delay_.load());
      res.set_content(rss(category, source), "application/rss+xml");
    });
    // Both the preload and the page ask for every music source at once.
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The port is bound before the thread starts, so origin() gives a usable address as soon as
    // the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FeedServer() {
    // Stop comes first: the thread sits in listen_after_bind() until then, and join() would wait
    // for good. The join has to end before the members go, because the handlers use them.
    server_.stop();
    thread_.join();
  }
  void set_music_delay(std::chrono::milliseconds delay) { music_delay_ = delay; }
  // From now on the source's feed also carries `n` items published just now,
  // titled "<source> fresh <k>".
  void publish(const std::string& category, const std::string& source, int n) {
    // A second call for the same source replaces the count and the time and does not add to them.
    // The time is taken once here, so the items keep their dates from fetch to fetch.
    std::lock_guard lock(mu_);
    fresh_[category + "/" + source] = {n, std::chrono::system_clock::now()};
  }
  // The port is picked by the system at each start, so every address has to be built from this and
  // cannot be written into a test.
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool was_requested(const std::string& category_and_source) {
    std::lock_guard lock(mu_);
    return requested_.count(category_and_source) > 0;
  }
  // Waits up to 30 s for a request of the source.
  bool requested_soon(const std::string& category_and_source) {
    // The lock is taken anew inside each check, so the handlers can record requests between
    // checks.
    return wait_until([&] { return was_requested(category_and_source); });
  }
  // Starts a fresh record of the sources asked for.
  void forget_requests() {
    // Needed before a reload is tested, since the sources asked for at start would otherwise
    // satisfy the check.
    std::lock_guard lock(mu_);
    requested_.clear();
  }

 private:
  std::string rss(const std::string& category, const std::string& source) {
    std::string items;
    const std::string slug = slug_of(source);
    // The description is HTML escaped as XML text, so the feed parser gets the markup back with
    // its image. The link goes in as it is, because it is made of the origin, the category, a slug
    // and a number, none of which needs escaping.
    auto item = [&](const std::string& title, const std::string& link,
                    std::chrono::system_clock::time_point at, const std::string& extra = "") {
      items += "<item><title>" + xml_escape(title) + "</title><link>" + link + "</link><pubDate>" +
               rss_date(at) + "</pubDate><category>Music</category><description>" +
               xml_escape("<p>What happened in " + title + ".</p><img src=\"" + origin() + "/img/" + slug +
                          ".png\">") +
               "</description>" + extra + "</item>";
    };
    // A source nothing was published for keeps the count 0, so the loop over fresh items adds
    // none. The pair is copied out under the lock and the text is built after it is released.
    std::pair<int, std::chrono::system_clock::time_point> fresh{0, started_};
    {
      std::lock_guard lock(mu_);
      if (auto it = fresh_.find(category + "/" + source); it != fresh_.end()) fresh = it->second;
    }
    // Fresh items share one timestamp, so their order among themselves is not fixed by date.
    for (int k = 0; k < fresh.first; ++k)
      item(source + " fresh " + std::to_string(k),
           origin() + "/article/" + category + "/" + slug + "-fresh-" + std::to_string(k), fresh.second);
    // Spread over the day before the server started, each source at its own
    // minutes; the same on every fetch, as a feed's dates are (an item's id
    // covers its date).
    for (int n = 0; n < 3; ++n)
      item(source + " story " + std::to_string(n),
           origin() + "/article/" + category + "/" + slug + "-" + std::to_string(n),
           started_ - std::chrono::minutes(30 + n * 240 + slug.size() * 7),
           category == "club" && n == 0 ? "<enclosure url=\"" + origin() + "/audio/tone.wav\" length=\"" +
                                              std::to_string(tone_.size()) + "\" type=\"audio/wav\"/>"
                                        : "");
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + xml_escape(source) + "</title>" +
           items + "</channel></rss>";
  }

  // Long enough to pause, mute and change the volume while it plays.
  const std::string tone_ = tone_wav(30);
  // Story dates count back from this moment. For "Pitchfork", with a slug of 9 letters, story 0 is
  // 30 + 0 + 63 = 93 minutes old, story 1 is 333 and story 2 is 573. Story 0 is thus the newest of
  // a source, and names of different length get different minutes.
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Atomic because the test changes it while handler threads read it; a request already sleeping
  // keeps the delay it read.
  std::atomic<std::chrono::milliseconds> music_delay_;
  // Guards requested_ and fresh_, which the handler threads and the test both use.
  std::mutex mu_;
  std::set<std::string> requested_;
  std::map<std::string, std::pair<int, std::chrono::system_clock::time_point>> fresh_;
};

// One journey: the loopback feeds, a private home, and the program in its
// window, started by launch() (again for a restart in the same home).
class Journey : public ::testing::Test {
 protected:
  void launch(const std::vector<std::string>& extra_env = {}) {
    // The running session has to end before the next one starts, because both would use the same
    // home and store.
    session_.reset();
    std::vector<std::string> env = {"KOLVEX_TEST_FEED_ORIGIN=" + feeds_.origin()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    session_ = std::make_unique<Session>(home_, KOLVEX_JOURNEY_APP, std::vector<std::string>{}, env);
  }
  // Valid only after launch(); before it, or after a reset, there is no session to refer to.
  Session& s() { return *session_; }

  // Runs a script with kPageHelpers in scope.
  Json page(const std::string& body) { return s().run(kPageHelpers + body); }

  // The live rows of a table of the local user, through the page's bridge.
  Json rows(const std::string& table) {
    // The table name goes into the script as it stands, so pass a plain name without quotes.
    return s().run("return await window.__KOLVEX__.core.invoke('db_get', { table: '" + table +
                   "', userId: 'local-user' });");
  }

  // Waits for the page on a category with its items.
  Json wait_for_category(const std::string& category) {
    // Answers the titles of the cards on screen. Callers assert is_array() first, so a wait that
    // failed stops the test here and not at a later step with a less telling message.
    return page(R"JS(
      const view = await until('the )JS" +
                category + R"JS( view', () =>
        document.querySelector('[data-testid=category-feed-view][data-category=)JS" +
                category + R"JS(]'));
      await until('its items', () => shown('[data-testid=item-card]', view).length > 0);
      return shown('[data-testid=item-card]', view).map((c) => c.querySelector('button').textContent);
    )JS");
  }

  // The rows `sql` answers from the program's store, read from its file as
  // another process sees it: each row an array of its values. A live row's
  // deleted_at is NULL or ''.
  Json stored(const std::string& sql) {
    // Opened read-only, so a check can neither change the store nor create a missing one. Every
    // failure comes back as an object with "error": it never equals an expected array of rows, and
    // its text shows up in the failed expectation. The busy timeout set below gives the program up
    // to 5 s to finish a write that holds the file.
    auto conn = Connection::open((home_.root / "data" / "app.kolvex.reader" / "kolvex.db").string(),
                                 SQLITE_OPEN_READONLY);
    if (!conn.ok()) return Json{{"error", conn.error()}};
    ::sqlite3_busy_timeout(conn->raw(), 5000);
    auto statement = conn->prepare(sql);
    if (!statement.ok()) return Json{{"error", statement.error()}};
    Json rows = Json::array();
    for (;;) {
      auto more = statement->step();
      if (!more.ok()) return Json{{"error", more.error()}};
      // A step without a row is the normal end, so a query that matches nothing answers an empty
      // array and not an error.
      if (!*more) return rows;
      Json row = Json::array();
      for (int i = 0; i < statement->column_count(); ++i) {
        switch (statement->column_type(i)) {
          case SqlType::Integer:
            row.push_back(statement->column_int64(i));
            break;
          case SqlType::Null:
            row.push_back(nullptr);
            break;
          // Everything else is read as text, including floating point values, so an expected row
          // has to hold those as strings.
          default:
            row.push_back(std::string(statement->column_text(i)));
        }
      }
      rows.push_back(std::move(row));
    }
  }

  // The page writes after it shows: polls stored(sql) until it answers
  // `expected`, or 30 s pass; answers the last rows read.
  Json stored_when(const std::string& sql, const Json& expected) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    // Reads once before looking at the clock, so a store that is already right costs no wait. On a
    // timeout the caller compares the last rows again, and the failure shows what was really
    // there. An expectation that already holds before the change proves nothing, so pick one that
    // the change brings about.
    Json rows = stored(sql);
    while (rows != expected && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      rows = stored(sql);
    }
    return rows;
  }

  // Lets animations settle, then saves the window as <name>.png.
  void shot(const std::string& name, std::chrono::milliseconds settle = 1000ms) {
    // The picture is a record for people to look at and is not compared with anything, so a fixed
    // pause is enough here.
    std::this_thread::sleep_for(settle);
    fs::create_directories(KOLVEX_JOURNEY_SHOTS);
    s().screenshot(fs::path(KOLVEX_JOURNEY_SHOTS) / (name + ".png"));
  }

  // Members are destroyed in reverse order: the session ends first, while its home and the feed
  // server it talks to still exist. Moving session_ up would break that.
  FeedServer feeds_;
  Home home_;
  std::unique_ptr<Session> session_;
};

TEST_F(Journey, FirstStartShowsTheSplashThenReadsACategoryFromLoopbackFeeds) {
  // Music answers late, so the splash is on screen long enough to be seen.
  feeds_.set_music_delay(3000ms);
  // The delay has to be in place by now, since the program asks for music as soon as it starts.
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
  // The page itself must not be there yet; the splash stands alone while music loads.
  EXPECT_EQ(splash["page"], false) << splash.dump();
  // The version is pinned, so this line has to follow whenever the program's version is raised.
  EXPECT_EQ(splash["version"], "v0.1.18") << splash.dump();
  EXPECT_EQ(splash["bar"], true) << splash.dump();
  // After the entrance (750 ms), while music still loads.
  shot("first-start-splash", 900ms);

  // Then the page, on Music, with items from the loopback sources.
  Json shown = page(R"JS(
    await until('the page', () => document.querySelector('#app'));
    const view = await until('the music view', () => document.querySelector('[data-testid=category-feed-view][data-category=music]'));
    await until('music items', () => shown('[data-testid=item-card]', view).length > 0);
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
  // The first page. The 14 music sources offer 3 stories each, 42 in all, so a full page of 20
  // shows that the list is cut and not merely short.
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
      readTitle: card.querySelector('button').textContent,
      current: document.querySelector('nav[aria-label=Sidebar] [aria-current=page]').textContent,
      navigation: JSON.parse(localStorage.getItem('feed-reader-navigation')),
      readLinks: rows.map((r) => r.item_id),
    };
  )JS");
  // A failed wait in the script answers without "text", and get() below would then throw, so the
  // test stops here.
  ASSERT_TRUE(games.contains("text")) << games.dump();
  const std::string text = games["text"].get<std::string>();
  EXPECT_NE(text.find("Kotaku story 0"), std::string::npos) << text;
  // No music story may be left in the list once the category has changed.
  EXPECT_EQ(text.find("Pitchfork"), std::string::npos) << text;
  EXPECT_EQ(games["current"], "Games") << games.dump();
  EXPECT_EQ(games["navigation"], Json({{"view", "category"}, {"categoryId", "games"}})) << games.dump();
  ASSERT_TRUE(games["readLinks"].is_array()) << games.dump();
  // Exactly one row: the single card marked above. Its item_id holds the article's address and not
  // the hashed item id, which the links built further down rely on.
  ASSERT_EQ(games["readLinks"].size(), 1u) << games.dump();
  EXPECT_NE(games["readLinks"][0].get<std::string>().find(feeds_.origin() + "/article/games/"),
            std::string::npos)
      << games.dump();
  // The read card's fade and the thumbnails settle before the picture.
  shot("first-start-reading-games", 1500ms);

  // Read state by selection, in Title Only: three rows, one of them read,
  // are marked read together; selected again, all read, they are marked
  // unread together. Each time the selection empties.
  ASSERT_TRUE(s().click_found(
      "document.querySelector('[data-testid=category-feed-view] button[aria-label=Options]')"));
  ASSERT_TRUE(s().click_found(menu_item("View")));
  ASSERT_TRUE(s().click_found(menu_item("Title Only")));
  const std::string read_title = games["readTitle"].get<std::string>();
  // The title already read goes first, followed by two others, so the selection is mixed. The
  // title button is found by exclusion: it is neither the checkbox nor one of the labelled
  // buttons.
  Json titles = page(R"JS(
    const rows = await until('the title rows', () => {
      const found = [...document.querySelectorAll('[data-testid=category-feed-view][data-category=games] [data-testid=title-row]')];
      return found.length >= 3 && found;
    });
    const read = )JS" +
                     Json(read_title).dump() + R"JS(;
    const titles = rows.map((r) => r.querySelector('button:not([role=checkbox]):not([aria-label])').textContent);
    return [read, ...titles.filter((t) => t !== read).slice(0, 2)];
  )JS");
  ASSERT_TRUE(titles.is_array() && titles.size() == 3) << titles.dump();
  std::vector<std::string> links;
  // Rebuilds each article's address from its title, as FeedServer made it. "Rock Paper Shotgun
  // story 2" splits at position 18; the 7 characters of " story " are skipped, leaving
  // "rock-paper-shotgun" and "2". Searching from the right finds the number even if a source's
  // name held the same word.
  for (const Json& title : titles) {
    const std::string t = title.get<std::string>();
    const auto at = t.rfind(" story ");
    ASSERT_NE(at, std::string::npos) << t;
    links.push_back(feeds_.origin() + "/article/games/" + slug_of(t.substr(0, at)) + "-" + t.substr(at + 7));
  }
  // The queries below order by item_id, and both sides sort by bytes, so the lists can be compared
  // as they are.
  std::sort(links.begin(), links.end());
  // A prelude for several scripts. The dumped titles are valid JavaScript as an array literal.
  // state() reads the attributes anew on each call, so it can be polled, and toggle() finds
  // nothing while no row is selected, which is how the tests see that the selection has emptied.
  const std::string rows_state =
      R"JS(
    const rows = [...document.querySelectorAll('[data-testid=category-feed-view][data-category=games] [data-testid=title-row]')]
      .filter((r) => )JS" +
      titles.dump() +
      R"JS(.includes(r.querySelector('button:not([role=checkbox]):not([aria-label])').textContent));
    const state = () => rows.map((r) => [r.getAttribute('data-read') === 'true', r.getAttribute('data-selected') === 'true']);
    const toggle = () => document.querySelector('[data-testid=category-feed-view] button[aria-label^="Mark selected as"]');
  )JS";
  // An ASSERT inside a lambda leaves only the lambda. The calls are therefore wrapped in
  // ASSERT_NO_FATAL_FAILURE, without which the test would go on with a half-made selection.
  auto select_rows = [&] {
    for (const Json& title : titles)
      ASSERT_TRUE(s().click_found(
          "[...document.querySelectorAll('[data-testid=title-row]')].find((r) => r.textContent.includes(" +
          title.dump() + ")).querySelector('[role=checkbox]')"));
  };
  // A mark counts as live when its deletion time is NULL or empty; COALESCE folds the two into one
  // test.
  const std::string live_marks =
      "SELECT item_id FROM read_items WHERE user_id = 'local-user' AND COALESCE(deleted_at, '') = '' ORDER "
      "BY item_id";

  ASSERT_NO_FATAL_FAILURE(select_rows());
  Json selected = page(rows_state + R"JS(
    await until('three selected', () => state().every(([, selected]) => selected));
    return { rows: state(), label: toggle().getAttribute('aria-label') };
  )JS");
  // The rows come in page order, and the read one is the first of them. One read and two unread
  // make a mixed selection, for which the button offers to mark as read.
  EXPECT_EQ(selected, Json::parse(R"({"rows": [[true, true], [false, true], [false, true]],
                                      "label": "Mark selected as read"})"))
      << selected.dump();
  ASSERT_TRUE(
      s().click_found("document.querySelector('[data-testid=category-feed-view] button[aria-label=\"Mark "
                      "selected as read\"]')"));
  Json marked = page(rows_state + R"JS(
    await until('all read, none selected', () => state().every(([read, selected]) => read && !selected) && !toggle());
    return state();
  )JS");
  EXPECT_EQ(marked, Json::parse("[[true, false], [true, false], [true, false]]")) << marked.dump();
  // stored() answers each row as an array of its columns, so every link is wrapped in an array of
  // one.
  Json expected_marks = Json::array();
  for (const auto& link : links) expected_marks.push_back(Json::array({link}));
  EXPECT_EQ(stored_when(live_marks, expected_marks), expected_marks);

  ASSERT_NO_FATAL_FAILURE(select_rows());
  Json reselected = page(rows_state + R"JS(
    await until('three selected', () => state().every(([, selected]) => selected));
    return toggle().getAttribute('aria-label');
  )JS");
  // With all three read, the same button now offers the opposite.
  EXPECT_EQ(reselected, "Mark selected as unread") << reselected.dump();
  shot("read-state-by-selection", 500ms);
  ASSERT_TRUE(
      s().click_found("document.querySelector('[data-testid=category-feed-view] button[aria-label=\"Mark "
                      "selected as unread\"]')"));
  Json unmarked = page(rows_state + R"JS(
    await until('none read, none selected', () => state().every(([read, selected]) => !read && !selected) && !toggle());
    return state();
  )JS");
  EXPECT_EQ(unmarked, Json::parse("[[false, false], [false, false], [false, false]]")) << unmarked.dump();
  // Unread keeps each mark as a row with its deletion time.
  EXPECT_EQ(stored_when(live_marks, Json::array()), Json::array());
  // The same three links as before, now with a deletion time. The comparison with '' also leaves
  // out rows where the column is NULL.
  EXPECT_EQ(stored("SELECT item_id FROM read_items WHERE deleted_at <> '' ORDER BY item_id"), expected_marks);
  shot("read-state-cleared-by-selection");
}

TEST_F(Journey, AppearanceChosenInOneRunIsKeptAfterARestart) {
  // Answers what the page really shows after its first card. The root classes are sorted so that
  // their order does not matter, and the font-var- classes are filtered out, leaving the one that
  // names the chosen font.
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
    // The defaults, checked first so that the second run's values are known to be a change.
    EXPECT_EQ(before["font"], Json::array({"font-geist"})) << before.dump();
    EXPECT_EQ(before["root"], Json::array({"light"})) << before.dump();
    // The choices as the appearance settings store them, on disk before
    // the driver kills the program.
    Json stored = page(R"JS(
      localStorage.setItem('kolvex-theme', 'dark');
      localStorage.setItem('kolvex-font', 'merriweather');
      localStorage.setItem('kolvex-palette', 'ocean');
      return localStorage.getItem('kolvex-palette');
    )JS");
    EXPECT_EQ(stored, "ocean");
    // Waits until all three values can be read together. The next launch() ends this run, and a
    // value that had not been written by then would be lost.
    EXPECT_TRUE(wait_until([&] {
      return home_.local_storage("kolvex-theme") == "dark" &&
             home_.local_storage("kolvex-font") == "merriweather" &&
             home_.local_storage("kolvex-palette") == "ocean";
    }));
  }
  {
    // A new process in the same home, so the look it shows comes from what the first run left
    // there.
    launch();
    ASSERT_TRUE(s().ok());
    Json after = page(wait_for_page);
    EXPECT_EQ(after["root"], Json::array({"dark", "palette-ocean"})) << after.dump();
    EXPECT_EQ(after["font"], Json::array({"font-merriweather"})) << after.dump();
    EXPECT_EQ(after["background"], "rgb(0, 26, 51)") << after.dump();
    // A search limited to position 0 means "begins with"; the fallback fonts after the first are
    // free to change.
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
      // A HEAD request is the program's probe for a connection. It is noted by path alone, while a
      // GET also keeps its key.
      if (req.method == "HEAD") {
        note("HEAD " + req.path);
        res.status = 401;
        return;
      }
      // The path carries no query string, so the noted line stays the same whatever filters the
      // request has. The key is noted to show that the one from the environment is really sent.
      note("GET " + req.path + " apikey=" + req.get_header_value("apikey"));
      res.set_content("[]", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RestStandIn() {
    // The same order as in FeedServer: the thread returns from listening only after the stop.
    server_.stop();
    thread_.join();
  }
  // The extra /t/journey in front shows that the program keeps the path of the address it is
  // given. The ending slash matters too, since the probe is expected at exactly this path.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/t/journey/rest/v1/"; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    // Answers a copy made under the lock, so the caller can walk through it while handlers add
    // more lines.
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
  // Compares whole lines: the method, the path and, for a GET, the key all have to match.
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(Journey, TestSettingsPointTheBackendAtLoopbackAndRefuseAPlainRemoteAddress) {
  // Declared outside the block because the program keeps sending requests until session_.reset()
  // below. The server has to be there until then.
  RestStandIn rest;
  {
    launch({"KOLVEX_TEST_REST_URL=" + rest.base(), "KOLVEX_TEST_ANON_KEY=journey-anon-key"});
    ASSERT_TRUE(s().ok());
    Json report = s().run(R"JS(
      try {
        return await window.__KOLVEX__.core.invoke('sync_now', { userId: 'journey-user', token: 'journey-token' });
      } catch (e) { return { rejected: String(e) }; }
    )JS");
    // A rejected call comes back as an object with "rejected", so this fails with the reason in
    // its message.
    EXPECT_TRUE(report.contains("pulled")) << report.dump();
    // The connectivity probe runs at start and then every 30 s.
    for (int i = 0; i < 300 && !contains(rest.seen(), "HEAD /t/journey/rest/v1/"); ++i)
      std::this_thread::sleep_for(100ms);
    // The loop above polls 300 times at 100 ms, 30 s in all, one whole interval of the probe. The
    // list is then taken once, so both checks and their messages speak of the same requests.
    const auto seen = rest.seen();
    EXPECT_TRUE(contains(seen, "HEAD /t/journey/rest/v1/")) << ::testing::PrintToString(seen);
    EXPECT_TRUE(contains(seen, "GET /t/journey/rest/v1/boards apikey=journey-anon-key"))
        << ::testing::PrintToString(seen);
  }

  // The session ends first, so that the next process has the home to itself.
  session_.reset();
  // Plain http to a host that is not loopback. The program checks the address before it opens a
  // window, so it is started directly, without a driver, and its error output goes to a log.
  Process refused({KOLVEX_JOURNEY_APP}, home_.env({"KOLVEX_TEST_REST_URL=http://backend.example/rest/v1/"}),
                  home_.root / "refused.log");
  // The journey program's exit code for a refused address; a normal end gives 0, so the two cannot
  // be mixed up.
  EXPECT_EQ(refused.wait_exit(30s), 2);
  EXPECT_NE(read_text(home_.root / "refused.log").find("KOLVEX_TEST_REST_URL"), std::string::npos);
}

// The card of the shown list whose title is `title`, as a page expression.
std::string card(const std::string& title) {
  // The title is dumped as JSON, which also quotes and escapes it for JavaScript. It must match
  // exactly, so "story 1" does not find "story 10". The expression ends in a call, so a caller can
  // append .querySelector(...) to it directly.
  return "[...document.querySelectorAll('[data-testid=item-card]')].find((c) => c.querySelector('button')"
         ".textContent === " +
         Json(title).dump() + ")";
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
    // The page shows the mark before its write reaches the store.
    const rows = await until('the stored row', async () => {
      const all = await window.__KOLVEX__.core.invoke('db_get', { table: 'board_items', userId: 'local-user' });
      return all.length ? all : null;
    });
    return rows.map((r) => [r.board_id, JSON.parse(r.item_data).title]);
  )JS");
  // In the sidebar's text the count follows the name without a space, so one saved item reads
  // "Read Later1". "Research1" and "Reading1" below are built the same way.
  EXPECT_EQ(saved, Json::array({Json::array({"read-later", "Pitchfork story 0"})})) << saved.dump();

  // A new board from the sidebar, then the card's star menu puts the item on it.
  ASSERT_TRUE(s().click_found("byText('nav[aria-label=Sidebar] button', 'New Board')"));
  // The spaces around the name must not reach the store: the script below filters the rows for
  // exactly "Research".
  ASSERT_TRUE(s().type("[role=dialog] input", "  Research  "));
  ASSERT_TRUE(s().click_found("byText('[role=dialog] button[type=submit]', 'Create Board')"));
  Json board = page(R"JS(
    await until('the board row', () => byText('nav[aria-label=Sidebar] button', 'Research'));
    await until('the dialog to close', () => !document.querySelector('[role=dialog]'));
    return (await window.__KOLVEX__.core.invoke('db_get', { table: 'boards', userId: 'local-user' }))
      .filter((b) => b.name === 'Research').map((b) => b.id);
  )JS");
  // Stops here without exactly one board, because its id is used in the selectors and queries
  // below.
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
    const rows = await until('the stored rows', async () => {
      const all = await window.__KOLVEX__.core.invoke('db_get', { table: 'board_items', userId: 'local-user' });
      return all.length > 1 ? all : null;
    });
    return {
      heading: section.querySelector('h1').textContent,
      text: section.textContent,
      stored: rows.filter((r) => r.board_id === )JS" +
                   board[0].dump() + R"JS().map((r) => JSON.parse(r.item_data).title),
      navigation: JSON.parse(localStorage.getItem('feed-reader-navigation')),
    };
  )JS");
  EXPECT_EQ(view["heading"], "Research") << view.dump();
  // One saved item, so the count is written in the singular.
  EXPECT_NE(view.value("text", "").find("1 item"), std::string::npos) << view.dump();
  EXPECT_NE(view.value("text", "").find("Stereogum story 0"), std::string::npos) << view.dump();
  // Filtered by the new board's id, so the item saved to Read Later earlier does not appear.
  EXPECT_EQ(view["stored"], Json::array({"Stereogum story 0"})) << view.dump();
  // The remembered place holds the board's id and not its name, so it still fits after the rename
  // below.
  EXPECT_EQ(view["navigation"], Json({{"view", "collection"}, {"collectionId", board[0]}})) << view.dump();
  shot("board-view");

  // Renamed in the board's settings: its heading, its sidebar row and its
  // stored name follow.
  const std::string board_rows = R"JS(
    const boardRows = () => [...document.querySelectorAll('[data-testid=boards-section] button')].map((b) => b.textContent.trim());
  )JS";
  ASSERT_TRUE(
      s().click_found("document.querySelector('[data-testid=board-view] button[aria-label=Options]')"));
  ASSERT_TRUE(s().click_found(menu_item("Board Settings")));
  Json sheet = page(R"JS(
    const dialog = await until('the sheet', () => document.querySelector('[role=dialog]'));
    return { heading: dialog.querySelector('h2').textContent, name: dialog.querySelector('input').value };
  )JS");
  EXPECT_EQ(sheet, Json({{"heading", "Manage Board"}, {"name", "Research"}})) << sheet.dump();
  std::string erase;
  // Typing adds to what the field holds, so it has to be emptied first: eight times for the eight
  // letters of "Research". A different name above needs a different count.
  for (int i = 0; i < 8; ++i) erase += "\uE003";  // Backspace
  ASSERT_TRUE(s().type("[role=dialog] input", erase + "Reading"));
  ASSERT_TRUE(s().click_found("byText('[role=dialog] button[type=submit]', 'Save')"));
  Json renamed = page(board_rows + R"JS(
    await until('the sheet to close', () => !document.querySelector('[role=dialog]'));
    await until('the new heading', () => document.querySelector('[data-testid=board-view] h1').textContent === 'Reading');
    await until('the new row', () => boardRows().includes('Reading1'));
    return boardRows();
  )JS");
  // The helper collects every button of the section, so the "New Board" button is the last entry
  // and takes part in the comparison.
  EXPECT_EQ(renamed, Json::array({"Read Later1", "Reading1", "New Board"})) << renamed.dump();
  const std::string id = board[0].get<std::string>();
  EXPECT_EQ(stored_when("SELECT name FROM boards WHERE id = '" + id + "'", Json::parse(R"([["Reading"]])")),
            Json::parse(R"([["Reading"]])"));

  // A second board, moved above the first with the keyboard: Space picks it
  // up, ArrowUp moves it, Space drops it. Read Later stays first.
  ASSERT_TRUE(s().click_found("byText('nav[aria-label=Sidebar] button', 'New Board')"));
  ASSERT_TRUE(s().type("[role=dialog] input", "Jazz"));
  ASSERT_TRUE(s().click_found("byText('[role=dialog] button[type=submit]', 'Create Board')"));
  // An empty board has no count, so its row reads just "Jazz".
  Json jazz = page(board_rows + R"JS(
    await until('the dialog to close', () => !document.querySelector('[role=dialog]'));
    await until('the Jazz row', () => boardRows().includes('Jazz'));
    return (await window.__KOLVEX__.core.invoke('db_get', { table: 'boards', userId: 'local-user' }))
      .filter((b) => b.name === 'Jazz').map((b) => b.id);
  )JS");
  ASSERT_TRUE(jazz.is_array() && jazz.size() == 1) << jazz.dump();
  // The dumped id brings its own double quotes, which the attribute selector needs. The next line
  // can therefore wrap the selector in single quotes.
  const std::string jazz_row = "[data-sortable-id=" + jazz[0].dump() + "]";
  const std::string jazz_found = "document.querySelector('" + jazz_row + "')";
  ASSERT_TRUE(s().type(jazz_row + " button", "\uE00D"));  // Space
  // Each key is sent after the page shows the effect of the one before: first the pressed state,
  // then the shift. An arrow sent too early would not move a row that is not yet picked up.
  ASSERT_EQ(page("return await until('the pick-up', () => " + jazz_found +
                 ".getAttribute('aria-pressed') === 'true', 15000);"),
            true);
  ASSERT_TRUE(s().type(jazz_row + " button", "\uE013"));  // ArrowUp
  // The style holds a translate while the row is lifted and shifted; the list itself changes its
  // order at the drop.
  ASSERT_EQ(page("return !!(await until('the move', () => /translate/.test(" + jazz_found +
                 ".style.transform), 15000));"),
            true);
  ASSERT_TRUE(s().type(jazz_row + " button", "\uE00D"));
  Json reordered = page(board_rows + R"JS(
    await until('the drop', () => boardRows()[1] === 'Jazz');
    return boardRows();
  )JS");
  EXPECT_EQ(reordered, Json::array({"Read Later1", "Jazz", "Reading1", "New Board"})) << reordered.dump();
  // Positions are numbered again from 0 without gaps, and Read Later keeps the first place though
  // Jazz was moved up as far as it goes.
  const Json positions = Json::parse(R"([["Read Later", 0], ["Jazz", 1], ["Reading", 2]])");
  EXPECT_EQ(
      stored_when("SELECT name, position FROM boards WHERE COALESCE(deleted_at, '') = '' ORDER BY position",
                  positions),
      positions);

  // Deleted from its own view: at once, and the page goes to Music.
  ASSERT_TRUE(s().click_found("byText('nav[aria-label=Sidebar] button', 'Jazz')"));
  // The view is found by its heading as well. While the page changes over, another board's view
  // does not match, so its menu, with a delete entry of its own, is not opened by mistake.
  ASSERT_TRUE(
      s().click_found("[...document.querySelectorAll('[data-testid=board-view]')].find((v) => "
                      "v.querySelector('h1').textContent === "
                      "'Jazz')?.querySelector('button[aria-label=Options]')"));
  ASSERT_TRUE(s().click_found(menu_item("Delete Board")));
  Json deleted = page(board_rows + R"JS(
    const view = await until('music', () => document.querySelector('[data-testid=category-feed-view][data-category=music]'));
    await until('the row to go', () => !boardRows().includes('Jazz'));
    return { heading: view.querySelector('h1').textContent, rows: boardRows() };
  )JS");
  EXPECT_EQ(deleted,
            Json({{"heading", "Music"}, {"rows", Json::array({"Read Later1", "Reading1", "New Board"})}}))
      << deleted.dump();
  // Deleting keeps the row and gives it a deletion time, so the query asks for rows that have one.
  // Reading, still live, must not be among them.
  EXPECT_EQ(stored_when("SELECT name FROM boards WHERE deleted_at <> ''", Json::parse(R"([["Jazz"]])")),
            Json::parse(R"([["Jazz"]])"));
  shot("boards-renamed-reordered-deleted");
}

TEST_F(Journey, CustomFeedIsAddedReadAndRemoved) {
  launch();
  ASSERT_TRUE(s().ok());
  ASSERT_TRUE(wait_for_category("music").is_array());
  // The space is percent-encoded here and decoded by the server. The store is expected to hold the
  // address in this typed form.
  const std::string url = feeds_.origin() + "/club/Night%20Club";
  ASSERT_TRUE(s().click_found("byText('nav[aria-label=Sidebar] button', 'Add Feed')"));
  ASSERT_TRUE(s().type("[role=dialog] input[type=url]", url));
  // The dialog's second field has no url type, and that is how the name field is told from the
  // address.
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
  // Newest first. "night-club" has 10 characters, so the stories are 30 + 70 = 100, then 340 and
  // 580 minutes old.
  EXPECT_EQ(added["titles"], Json::array({"Night Club story 0", "Night Club story 1", "Night Club story 2"}))
      << added.dump();
  EXPECT_EQ(added["urlShown"], true) << added.dump();
  EXPECT_EQ(added["stored"], Json::array({Json::array({"Night Club", url})})) << added.dump();
  shot("custom-feed-added");

  // Its episode plays in the page's player, through the window's own media
  // stack, while the elapsed time advances.
  ASSERT_TRUE(
      s().click_found(card("Night Club story 0") + ".querySelector('button[aria-label=\"Play audio\"]')"));
  // A prelude for the player's scripts. The audio element is looked up once per script, but the
  // bar each time, since closing the player removes it. level() rounds to two decimals, so that a
  // level reached in steps can be compared exactly.
  const std::string player = R"JS(
    const audio = document.querySelector('[data-testid=audio-element]');
    const bar = () => document.querySelector('[data-testid=audio-player-bar]');
    const button = (label) => bar().querySelector(`button[aria-label="${label}"]`);
    const level = () => Math.round(audio.volume * 100) / 100;
  )JS";
  Json playing = page(player + R"JS(
    await until('the player', () => bar());
    await until('the time to advance', () => audio.currentTime >= 1.5 && bar().querySelector('[data-testid=elapsed]').textContent !== '0:00');
    return {
      text: bar().innerText.split('\n').map((t) => t.trim()).filter((t) => t && !/^\d+:\d\d$/.test(t)),
      pause: !!button('Pause'),
      total: bar().querySelector('[data-testid=total]').textContent,
      card: !!)JS" + card("Night Club story 0") +
                      R"JS(.querySelector('button[aria-label="Pause audio"]'),
      source: audio.currentSrc,
      paused: audio.paused,
    };
  )JS");
  // The text has its clock readings filtered out, because the elapsed time changes from run to
  // run. The total of 0:30 is the length given to tone_wav().
  EXPECT_EQ(playing, Json({{"text", Json::array({"Night Club story 0", "Night Club"})},
                           {"pause", true},
                           {"total", "0:30"},
                           {"card", true},
                           {"source", feeds_.origin() + "/audio/tone.wav"},
                           {"paused", false}}))
      << playing.dump() << "\n"
      << read_text(s().log());

  // The volume: "Mute" silences and "Unmute" restores the level set before,
  // here two Page Down steps on the popover's slider.
  ASSERT_TRUE(s().click("[data-testid=audio-player-bar] button[aria-label=Mute]"));
  Json muted = page(player + R"JS(
    await until('muted', () => button('Unmute') && audio.volume === 0);
    return level();
  )JS");
  EXPECT_EQ(muted, 0) << muted.dump();
  ASSERT_TRUE(s().click("[data-testid=audio-player-bar] button[aria-label=Unmute]"));
  // Full volume, the level before the first mute, has to be back before the slider is moved.
  ASSERT_EQ(page(player + "return await until('unmuted', () => button('Mute') && level() === 1);"), true);
  ASSERT_TRUE(s().type("[data-testid=volume-popover] [role=slider]", "\uE00F\uE00F"));  // Page Down twice
  // Two steps from 1 down to 0.8, so one Page Down is 0.1. The slider's own value must agree with
  // the element's volume.
  Json lowered = page(player + R"JS(
    await until('the lower level', () => level() === 0.8);
    return { level: level(), slider: document.querySelector('[data-testid=volume-popover] [role=slider]').getAttribute('aria-valuenow') };
  )JS");
  EXPECT_EQ(lowered, Json({{"level", 0.8}, {"slider", "0.8"}})) << lowered.dump();
  // The second mute starts from 0.8 and not from full volume. It tells a remembered level from one
  // that is simply set back to 1.
  ASSERT_TRUE(s().click("[data-testid=audio-player-bar] button[aria-label=Mute]"));
  ASSERT_EQ(page(player + "return await until('muted', () => button('Unmute') && level() === 0);"), true);
  ASSERT_TRUE(s().click("[data-testid=audio-player-bar] button[aria-label=Unmute]"));
  // Waits for a level above zero and not for 0.8 itself, so a wrong level is answered and shown by
  // the expectation instead of ending in a timeout.
  Json restored = page(player + R"JS(
    await until('the level back', () => button('Mute') && level() > 0);
    return level();
  )JS");
  EXPECT_EQ(restored, 0.8) << restored.dump();

  // "Pause" holds the position; the card's play goes on from there, not
  // from the start.
  ASSERT_TRUE(s().click("[data-testid=audio-player-bar] button[aria-label=Pause]"));
  // Answers the position as a number for the next script to compare with.
  Json paused = page(player + R"JS(
    await until('paused', () => button('Play') && audio.paused);
    return audio.currentTime;
  )JS");
  ASSERT_TRUE(paused.is_number()) << paused.dump();
  ASSERT_TRUE(
      s().click_found(card("Night Club story 0") + ".querySelector('button[aria-label=\"Play audio\"]')"));
  // The wait's condition ends in the time itself, so until() answers the first position seen while
  // playing. Playback had passed 1.5 s before the pause, so a restart from the beginning would
  // give a smaller number than the one inserted here.
  Json resumed = page(player + R"JS(
    const at = )JS" + paused.dump() +
                      R"JS(;
    const first = await until('playing on', () => button('Pause') && !audio.paused && audio.currentTime > 0 && audio.currentTime);
    await until('the time to advance', () => audio.currentTime > first);
    return first >= at;
  )JS");
  EXPECT_EQ(resumed, true) << resumed.dump();
  shot("audio-playing", 500ms);

  // The core's own audio engine, which the page does not use, answers for
  // the same file by what its output could do here: with no sound device
  // its audio thread has ended, every change is refused, and the play is
  // refused before the download, so the state keeps no duration.
  Json native =
      page(R"JS(
    const core = window.__KOLVEX__.core;
    const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ error: String(e) }));
    const out = {};
    out.play = await settle(core.invoke('audio_play', { track: { url: ')JS" +
           feeds_.origin() +
           R"JS(/audio/tone.wav', title: 'Night Club story 0', artist: 'Night Club', duration: 30 } }));
    out.volume = await settle(core.invoke('audio_set_volume', { volume: 0.25 }));
    out.state = await core.invoke('audio_get_state');
    out.stop = await settle(core.invoke('audio_stop'));
    return out;
  )JS");
  const std::string log = read_text(s().log());
  // The log decides which answers are right on this machine, and it is read after the calls, when
  // the audio thread has had its chance to fail. In the first branch the volume must still be 1.0,
  // because a refused change may not show in the state.
  if (log.find("Failed to create audio output") != std::string::npos) {
    EXPECT_EQ(native, Json::parse(R"({
      "play": {"error": "Failed to send play command: sending on a closed channel"},
      "volume": {"error": "Failed to send volume command: sending on a closed channel"},
      "state": {"current_track": null, "is_playing": false, "current_time": 0.0, "duration": 0.0, "volume": 1.0},
      "stop": {"error": "Failed to send stop command: sending on a closed channel"}})"))
        << native.dump();
  } else {
    // A call that succeeds without a result arrives as a null value, while a refusal would be an
    // object with "error". The settle helper in the script makes both comparable.
    EXPECT_EQ(native["play"], Json({{"value", nullptr}})) << native.dump() << "\n" << log;
    EXPECT_EQ(native["volume"], Json({{"value", nullptr}})) << native.dump();
    EXPECT_EQ(native["state"]["is_playing"], true) << native.dump();
    EXPECT_EQ(native["state"]["volume"], 0.25) << native.dump();
    EXPECT_EQ(native["state"]["current_track"]["title"], "Night Club story 0") << native.dump();
    EXPECT_EQ(native["stop"], Json({{"value", nullptr}})) << native.dump();
  }

  // "Close player" hides the bar; nothing of the player is stored.
  ASSERT_TRUE(s().click("[data-testid=audio-player-bar] button[aria-label=\"Close player\"]"));
  // The audio element outlives the bar, so its paused state can still be read; the card's button
  // has to return to "Play audio" as well.
  Json closed = page(player + R"JS(
    await until('the bar to go', () => !bar());
    return { paused: audio.paused, card: !!)JS" +
                     card("Night Club story 0") +
                     R"JS(.querySelector('button[aria-label="Play audio"]') };
  )JS");
  EXPECT_EQ(closed, Json({{"paused", true}, {"card", true}})) << closed.dump();
  // Playing an episode does not mark its item as read either.
  EXPECT_EQ(stored("SELECT count(*) FROM read_items"), Json::parse("[[0]]"));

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
  // The mute is stored with its category as well as the source's name.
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
  // A row that carries a deletion time counts as gone, so the check holds whether the row is kept
  // or removed.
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
  // One click on Pitchfork leaves 13 of the 14 sources. The row lists the sources kept and not the
  // one left out, hence the length of 13. The script parses the list first if it arrives as JSON
  // text.
  EXPECT_EQ(narrowed, Json::array({Json::array({"music", "some", 13})})) << narrowed.dump();

  // After a reload the first list shown is already narrowed: the start-up
  // preload's whole-category page is not taken for it.
  feeds_.forget_requests();
  // The marker lives on the old page's window and vanishes with it, so the script below can tell
  // the new page from the one still showing the old list. The 50 ms delay lets this script answer
  // before its page goes away.
  s().run("window.__beforeReload = true; setTimeout(() => location.reload(), 50); return true;");
  // A null answer means "ask again". Cards without a box on screen are filtered out, so the list
  // taken is the first one a reader would see. A later one could hide a short flash of unfiltered
  // items.
  Json first = poll(s(), R"JS(
    if (window.__beforeReload) return null;
    const cards = [...document.querySelectorAll('[data-testid=category-feed-view][data-category=music] [data-testid=item-card]')]
      .filter((c) => c.getClientRects().length > 0);
    if (cards.length === 0) return null;
    return cards.map((c) => c.querySelector('button').textContent);
  )JS",
                    60s);
  ASSERT_TRUE(first.is_array()) << first.dump();
  EXPECT_EQ(first.dump().find("Pitchfork"), std::string::npos) << first.dump();
  EXPECT_TRUE(feeds_.requested_soon("music/Pitchfork"));  // by the preload, for the whole category
  shot("narrowed-after-reload");
}

TEST_F(Journey, PagingAndTheNewItemsPill) {
  launch();
  ASSERT_TRUE(s().ok());
  Json first = wait_for_category("music");
  ASSERT_TRUE(first.is_array()) << first.dump();
  // One full page. The check for more than 20 cards below relies on it to know that a second page
  // has come.
  EXPECT_EQ(first.size(), 20u) << first.dump();

  // Two items appear at a source; the next page, under the first page's
  // anchor, counts them instead of shifting the list. (Feed times are whole
  // seconds: publish clearly after the anchor.)
  std::this_thread::sleep_for(2s);
  feeds_.publish("music", "Stereogum", 2);
  // The scroll sits inside the polled condition: it is repeated until the next page has arrived,
  // so one that came too early does no harm.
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
  // The two published items are counted on the pill, and the next line checks that neither has
  // been put into the list.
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
  // The fallback values of this line and the next, -1 and 0, cannot pass, so a field missing from
  // the answer fails the check. The height is pinned, so a change of the bar's layout has to be
  // followed here.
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
  // The script reads one row of pixels from the picture. With a scale of 2 and the bar's bottom at
  // 65, the row is floor(64.5 * 2) = 129, the last one the bar covers. The strip starts 8 px in
  // and ends at 35% of the column, clear of the pill in the middle. Cards showing through would
  // add further colours to the set.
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
  // Both fresh items have the same date, so either may lead; the check stops before the number.
  EXPECT_EQ(pulled.get<std::string>().rfind("Stereogum fresh ", 0), 0u) << pulled.dump();
}

TEST_F(Journey, SidebarCategoriesReorderByKeyboardAndKeepTheirOrder) {
  launch();
  ASSERT_TRUE(s().ok());
  ASSERT_TRUE(wait_for_category("music").is_array());
  // Other sidebar rows, such as the boards, carry the same attribute, so the list is narrowed to
  // the four category ids.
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
  // The script swallows a failed wait, so a wrong order reaches this comparison and is printed.
  // The keys go to a button that also opens its category, and the view must still be music after
  // them.
  EXPECT_EQ(moved, Json({{"shown", expected}, {"stored", expected}, {"view", "music"}})) << moved.dump();

  s().run("window.__beforeReload = true; setTimeout(() => location.reload(), 50); return true;");
  // The same marker as in the muting test keeps the old page out. The order is read once a card is
  // on screen, so it is the order of the finished page.
  Json kept = poll(s(), order + R"JS(
    if (window.__beforeReload) return null;
    const card = document.querySelector('[data-testid=category-feed-view] [data-testid=item-card]');
    return card && card.getClientRects().length > 0 ? order() : null;
  )JS",
                   60s);
  // On a timeout this is not the expected array, so the comparison also covers a page that never
  // came back.
  EXPECT_EQ(kept, expected) << kept.dump();
  shot("categories-reordered");
}

}  // namespace
}  // namespace kolvex
