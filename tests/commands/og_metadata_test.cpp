/*
 * Checks page metadata extraction from its smallest parts up to the registered command. The first
 * tests call pure functions on literal text: entity decoding, attribute reading, the tag and title
 * rules, the two passes over a page and the JSON form. The fixture then sends the same work
 * through an HttpClient to a loopback server, adding charsets, redirects, failure texts and early
 * stopping. The internal call reports a failure as an error Result, while the command wraps it in
 * a record with success false. The last test goes through a Dispatcher, so argument checking is
 * covered too.
 */
#include "commands/og_metadata/og_metadata.hpp"

#include <gtest/gtest.h>

#include <future>

#include "lib/command.hpp"
#include "lib/dispatcher.hpp"
#include "support/log.hpp"
#include "support/test_http_server.hpp"

namespace kolvex::og_metadata {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

// The result is dereferenced unchecked, so the text must be one that parse_url accepts. The
// default address has two directories and a query, which lets the image rows tell the kinds of
// relative address apart: "../pics/a b.png" leaves /news/2024/ and lands in /news/pics/.
Url page_url(const char* text = "https://example.com/news/2024/story.html?id=3") { return *parse_url(text); }

// Numeric references are read again after each replacement: "&&#35;65;" turns into "&#65;" and
// then "A". The named pass does not go back to the numeric one, so "&amp;#65;" stops at "&#65;".
// Within the named pass &amp; is replaced before &lt;, which is why "&amp;lt;" ends as "<".
TEST(OgEntities, DecodesNumericThenNamedReferences) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The refused numbers sit on the edges: 4294967296 is 2^32, 1114112 is 0x110000 and so one past
  // the last code point, and D800 is a surrogate. A plus sign before the digits is accepted in
  // both bases, but a minus sign is not.
  const Case cases[] = {
      {"a &amp; b", "a & b"},
      {"&#65;&#66;", "AB"},
      {"&#x41;&#X42;&#x+43;&#+68;", "ABCD"},
      {"&#20320;&#x1F600;", "\xE4\xBD\xA0\xF0\x9F\x98\x80"},
      // The first unreadable numeric reference ends numeric decoding.
      {"&#4294967296;&#65;", "&#4294967296;&#65;"},
      {"x&#65;y&#bad;&#66;", "xAy&#bad;&#66;"},
      {"&#xD800;&#65;", "&#xD800;&#65;"},
      {"&#1114112;&#65;", "&#1114112;&#65;"},
      {"&#;&#65;", "&#;&#65;"},
      {"&#-1;", "&#-1;"},
      {"&#65", "&#65"},
      {"&#x;", "&#x;"},
      // A decoded character can form a new reference with its neighbours.
      {"&#38;#65;", "A"},
      {"&&#35;65;", "A"},
      {"&#38;#38;#38;#66;", "B"},
      // Named references run after the numeric ones, each over the whole text.
      {"&amp;lt;", "<"},
      {"&amp;#65;", "&#65;"},
      {"&quot;&apos;&gt;&lt;&nbsp;", "\"'>< "},
      {"&copy; &unknown;", "&copy; &unknown;"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
}

// The inputs are sized so that rescanning shows up as a run that takes far too long; no clock is
// checked. They cover many separate references, a chain in which each decoding creates the next
// reference, and openings that are never closed.
TEST(OgEntities, LongCascadesAndManyReferencesStayLinear) {
  // Restarting from the start after each of these would take hours.
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "&#65;";
  EXPECT_EQ(decode_html_entities(many), std::string(200000, 'A'));

  // Each "&#38;" decodes to "&", which joins the "#38;" after it into a fresh reference. The chain
  // collapses link by link until "&#66;" is left, and that gives the single B.
  std::string cascade = "&#38;";
  for (int i = 0; i < 200000; ++i) cascade += "#38;";
  cascade += "#66;";
  EXPECT_EQ(decode_html_entities(cascade), "B");

  // An "&#" stands at every hundredth byte and there is no semicolon at all. If each of the
  // roughly 10,000 openings searched to the end of the text, the work would be about 10,000 passes
  // over up to a mebibyte. Two bytes replace two, so the size that bounds the loop stays the same.
  std::string unclosed(1 << 20, 'x');
  for (std::size_t i = 0; i < unclosed.size(); i += 100) unclosed.replace(i, 2, "&#");
  EXPECT_EQ(decode_html_entities(unclosed), unclosed);
}

// Name, equals sign and quote must touch, so `content = "spaced"` and `name=bare` give nothing,
// and neither does a value whose quote is never closed. When a name occurs twice the first one
// wins.
TEST(OgAttributes, ReadsQuotedValuesByNameWithoutRegardToCase) {
  struct Case {
    const char* tag;
    const char* name;
    // An empty optional means the attribute was not found; an empty string means it was found with
    // nothing between its quotes.
    std::optional<std::string> value;
  };
  // The name is matched as text and not as a whole word, so data-name answers for name when it
  // comes first. The double-quoted form is tried before the single-quoted one: name='inner' stands
  // earlier in its tag, yet "outer" is returned.
  const Case cases[] = {
      {R"(<meta property="og:title" content="Hi">)", "content", "Hi"},
      {R"(<meta PROPERTY="og:title" CONTENT="Mixed Case">)", "property", "og:title"},
      {R"(<meta property='og:title' content='single'>)", "content", "single"},
      {R"(<meta content="" property="x">)", "content", ""},
      {R"(<meta content = "spaced">)", "content", std::nullopt},
      {R"(<meta name=bare>)", "name", std::nullopt},
      {R"(<meta data-name="tail" name="real">)", "name", "tail"},
      {R"(<meta content="say name='inner'" name="outer">)", "name", "outer"},
      {R"(<meta content="x" name='single only'>)", "name", "single only"},
      {R"(<meta name="unclosed>)", "name", std::nullopt},
      {R"(<meta name="a" name="b">)", "name", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_attribute(c.tag, c.name), c.value) << c.tag;
}

// Builds an expected record from pairs. Fields that are not listed stay empty, which is how a row
// demands that a field be absent. A key that equals none of the names below sets nothing, so keys
// must be spelled exactly as here.
OgMetadata meta(std::initializer_list<std::pair<const char*, const char*>> fields) {
  OgMetadata m;
  for (auto [k, v] : fields) {
    std::string key = k;
    if (key == "image") m.image = v;
    if (key == "title") m.title = v;
    if (key == "description") m.description = v;
    if (key == "siteName") m.siteName = v;
    if (key == "type") m.type = v;
    if (key == "url") m.url = v;
  }
  return m;
}

// The title element is trimmed first and decoded afterwards. The ideographic space written as raw
// bytes is therefore removed, while the space that comes from &nbsp; appears only after trimming
// and stays.
TEST(OgExtract, ReadsMetaTagsByTheirRules) {
  struct Case {
    const char* name;
    std::string html;
    OgMetadata expected;
  };
  const Case cases[] = {
      {"twitter image first",
       R"(<meta name="twitter:image" content="https://t/1.jpg"><meta property="og:image" content="https://o/2.jpg">)",
       meta({{"image", "https://t/1.jpg"}})},
      {"last type wins, first title wins",
       R"(<meta property="og:type" content="a"><meta property="og:type" content="b"><meta property="og:title" content="T1"><meta property="og:title" content="T2">)",
       meta({{"type", "b"}, {"title", "T1"}})},
      {"every field",
       R"(<meta property="og:url" content="https://x/u"><meta property="og:site_name" content="Site"><meta name="description" content="D"><meta property="og:title" content="T"><meta property="og:image" content="https://x/i.png"><meta property="og:type" content="article">)",
       meta({{"image", "https://x/i.png"},
             {"title", "T"},
             {"description", "D"},
             {"siteName", "Site"},
             {"type", "article"},
             {"url", "https://x/u"}})},
      {"capital attribute names", R"(<meta PROPERTY="og:title" CONTENT="Caps">)", meta({{"title", "Caps"}})},
      {"capital tag name", R"(<META property="og:title" content="Hidden"><title>Shown</title>)",
       meta({{"title", "Shown"}})},
      {"capital key", R"(<meta property="OG:TITLE" content="Nope">)", meta({})},
      {"property decides the key", R"(<meta property="fb:app_id" name="description" content="123">)",
       meta({})},
      {"name when no property", R"(<meta name="description" content="By name">)",
       meta({{"description", "By name"}})},
      {"empty content counts",
       R"(<meta property="og:title" content=""><meta property="og:title" content="Later">)",
       meta({{"title", ""}})},
      {"no content, no key",
       R"(<meta property="og:title"><meta content="orphan"><meta property="og:title" content="Real">)",
       meta({{"title", "Real"}})},
      {"tag ends at first >", R"(<meta property="og:title" content="a>b">)", meta({})},
      {"entities in content", R"(<meta property="og:title" content="Rock &amp; Roll &#8211; Live">)",
       meta({{"title", "Rock & Roll \xE2\x80\x93 Live"}})},
      {"title element trimmed then decoded", "<title>\n  A &amp; B \xE3\x80\x80</title>",
       meta({{"title", "A & B"}})},
      {"title keeps decoded space", "<title>&nbsp;Spaced</title>", meta({{"title", " Spaced"}})},
      {"blank title element", "<title>   </title>", meta({})},
      {"unclosed title element", "<title>Never closed", meta({})},
      {"og title beats title element", R"(<title>Element</title><meta property="og:title" content="OG">)",
       meta({{"title", "OG"}})},
      {"root-relative image", R"(<meta property="og:image" content="/img/x.jpg">)",
       meta({{"image", "https://example.com/img/x.jpg"}})},
      {"protocol-relative image", R"(<meta property="og:image" content="//cdn.example.net/x.jpg">)",
       meta({{"image", "https://cdn.example.net/x.jpg"}})},
      {"path-relative image", R"(<meta property="og:image" content="../pics/a b.png">)",
       meta({{"image", "https://example.com/news/pics/a%20b.png"}})},
      {"capital scheme normalised",
       R"(<meta property="og:image" content="HTTPS://CDN.Example.NET:443/x.jpg">)",
       meta({{"image", "https://cdn.example.net/x.jpg"}})},
      {"absolute image untouched", R"(<meta property="og:image" content="http://Host/a b.jpg">)",
       meta({{"image", "http://Host/a b.jpg"}})},
      {"unresolvable image kept", R"(<meta property="og:image" content="HTTP://[bad/x.jpg">)",
       meta({{"image", "HTTP://[bad/x.jpg"}})},
      {"empty image not turned into the page", R"(<meta property="og:image" content="">)",
       meta({{"image", ""}})},
      {"other fields not resolved", R"(<meta property="og:url" content="/relative">)",
       meta({{"url", "/relative"}})},
      {"nothing", "<html><body>plain</body></html>", meta({})},
      {"meta without end", R"(<meta property="og:title" content="x")", meta({})},
  };
  const Url base = page_url();
  // Both sides are compared as JSON, so one check covers all six fields and a field that should be
  // absent fails the row if its key appears.
  for (const Case& c : cases)
    EXPECT_EQ(to_json(extract_og_metadata(c.html, base)), to_json(c.expected)) << c.name;
}

// The first pass reads the head alone; having found no image, a second pass starts over from the
// beginning of the page. Its record is taken whole and not merged, which is why the title changes
// from "Head title" to "Body title". The description survives because the second pass reads the
// head again.
TEST(OgExtract, SecondPassOverTheFirstBytesReplacesTheRecord) {
  const Url base = page_url();
  std::string page =
      "<html><head><title>Head title</title><meta name=\"description\" content=\"Head\"></head><body>"
      "<meta property=\"og:title\" content=\"Body title\"><meta property=\"og:image\" content=\"/b.jpg\">"
      "</body></html>";
  EXPECT_EQ(to_json(extract_from_page(page, base)),
            to_json(meta(
                {{"image", "https://example.com/b.jpg"}, {"title", "Body title"}, {"description", "Head"}})));

  // With an image in the head, the body is not read.
  std::string with_image =
      "<head><meta property=\"og:image\" content=\"https://h/i.jpg\"></head>"
      "<meta property=\"og:title\" content=\"Body\">";
  EXPECT_EQ(to_json(extract_from_page(with_image, base)), to_json(meta({{"image", "https://h/i.jpg"}})));
}

TEST(OgExtract, ScansOnlyTheFirst100000BytesWithoutAHeadEnd) {
  const Url base = page_url();
  // The title element is 20 bytes long, so the padding puts the image tag at byte 120000, past the
  // 100000 that are scanned when no head end is found.
  std::string page = "<title>Start</title>" + std::string(120000 - 20, ' ') +
                     "<meta property=\"og:image\" content=\"https://late/x.jpg\">" + std::string(30000, ' ');
  EXPECT_EQ(to_json(extract_from_page(page, base)), to_json(meta({{"title", "Start"}})));

  // Byte 100000 falls inside a two-byte character: the cut goes before it.
  std::string cut = "<meta property=\"og:title\" content=\"";
  // The padding fills the text up to byte 99999, which makes \xC3 the last byte inside the window
  // and \xA9 the first one outside. The closing quote lies outside as well, so the tag is
  // incomplete and sets no title.
  cut += std::string(100000 - cut.size() - 1, 'a') + "\xC3\xA9\">";
  auto m = extract_from_page(cut, base);
  EXPECT_FALSE(m.title.has_value());

  // The whole head is scanned however long it is, whatever the case of its end tag.
  for (const char* end : {"</head>", "</HEAD>", "</Head>"}) {
    // The image lies 300000 bytes in, three times the fallback window. It can be found only if the
    // end tag after it was recognised in that spelling.
    std::string long_head =
        std::string(300000, ' ') + "<meta property=\"og:image\" content=\"https://far/x.jpg\">" + end;
    EXPECT_EQ(extract_from_page(long_head, base).image, "https://far/x.jpg") << end;
  }
}

// An absent part of the envelope leaves out its key altogether instead of writing null, whereas a
// successful result with no fields still has an empty data object.
TEST(OgJson, EnvelopesLeaveOutAbsentKeys) {
  EXPECT_EQ(dump_compact(to_json(OgMetadataResult{true, OgMetadata{}, std::nullopt})),
            R"({"success":true,"data":{}})");
  EXPECT_EQ(dump_compact(to_json(OgMetadataResult{false, std::nullopt, "boom"})),
            R"({"success":false,"error":"boom"})");
  // The pairs are given in reverse to show that the key order belongs to to_json and not to the
  // order in which fields were set.
  OgMetadata all = meta({{"url", "u"},
                         {"type", "t"},
                         {"siteName", "s"},
                         {"description", "d"},
                         {"title", "ti"},
                         {"image", "i"}});
  EXPECT_EQ(dump_compact(to_json(all)),
            R"({"image":"i","title":"ti","description":"d","siteName":"s","type":"t","url":"u"})");
}

// --- over loopback ---------------------------------------------------------

class OgFetchTest : public ::testing::Test {
 protected:
  // Makes the callback call blocking. The lambda refers to the local promise, which works because
  // get() holds this frame until the value is set. The callback has to come exactly once: without
  // it the test would hang, and a second set_value would throw.
  Result<OgMetadata> internal(const std::string& url, std::chrono::milliseconds wait = 10s) {
    std::promise<Result<OgMetadata>> p;
    fetch_og_metadata_internal(
        client, url, [&p](Result<OgMetadata> r) { p.set_value(std::move(r)); }, wait);
    return p.get_future().get();
  }
  // Blocks in the same way, but a failure arrives inside the OgMetadataResult, so there is no ok()
  // to ask first.
  OgMetadataResult command(const std::string& url) {
    std::promise<OgMetadataResult> p;
    fetch_og_metadata(client, url, [&p](OgMetadataResult r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  }

  TestHttpServer server;
  // Declared after the server, so this reference is released before the server is destroyed.
  std::shared_ptr<HttpClient> client = HttpClient::create();
};

// The three pages take different routes to UTF-8. A declared ISO-8859-1 turns \xE9 into two bytes,
// a page that names no charset is read as UTF-8 with the invalid \xFF replaced by U+FFFD, and the
// Shift_JIS name has to be taken out of its quotes first.
TEST_F(OgFetchTest, FetchesWithBrowserHeadersAndDecodesTheCharset) {
  server.serve("/latin", 200, "<head><meta property=\"og:title\" content=\"Caf\xE9 cr\xE8me\"></head>",
               "text/html; charset=ISO-8859-1");
  server.serve("/utf8", 200, "<head><meta property=\"og:title\" content=\"Caf\xC3\xA9 \xFF\"></head>",
               "text/html");
  server.serve("/sjis", 200, "<head><meta property=\"og:title\" content=\"\x93\xFA\x96\x7B\"></head>",
               "text/html;charset=\"Shift_JIS\"");

  auto latin = internal(server.url("/latin"));
  ASSERT_TRUE(latin.ok()) << latin.error();
  EXPECT_EQ(latin->title, "Caf\xC3\xA9 cr\xC3\xA8me");
  auto utf8 = internal(server.url("/utf8"));
  ASSERT_TRUE(utf8.ok()) << utf8.error();
  EXPECT_EQ(utf8->title, "Caf\xC3\xA9 \xEF\xBF\xBD");
  auto sjis = internal(server.url("/sjis"));
  ASSERT_TRUE(sjis.ok()) << sjis.error();
  EXPECT_EQ(sjis->title, "\xE6\x97\xA5\xE6\x9C\xAC");

  // Since internal() waits for each reply, the first recorded request is the one for /latin.
  const auto first = server.requests().at(0);
  EXPECT_EQ(first.method, "GET");
  // With position 0, rfind can match only at the very start, so this pins the prefix and leaves
  // the rest of the User-Agent open.
  EXPECT_EQ(first.headers.find("User-Agent")->second.rfind("Mozilla/5.0 (compatible; kolvex/1.0; +", 0), 0u);
  EXPECT_EQ(first.headers.find("Accept")->second,
            "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(first.headers.find("Accept-Language")->second, "en-US,en;q=0.5");
}

TEST_F(OgFetchTest, ResolvesTheImageAgainstTheRequestedAddressAfterRedirects) {
  server.redirect("/short", 302, "/deep/dir/page.html");
  server.serve("/deep/dir/page.html", 200, R"(<meta property="og:image" content="img.jpg">)", "text/html");
  auto r = internal(server.url("/short"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The page was found under /deep/dir/, so resolving against the final address would have given
  // /deep/dir/img.jpg instead.
  EXPECT_EQ(r->image, server.url("/img.jpg"));
}

TEST_F(OgFetchTest, FailuresCarryTheirTexts) {
  server.serve("/missing", 404, std::string(100000, 'x'), "text/html");
  server.serve("/odd", 599, "odd", "text/html");
  server.serve_after("/slow", 10s, 200, "late");
  // Starting a server and stopping it yields a loopback address where nothing listens any more,
  // which makes the connection fail without a wait.
  TestHttpServer closed;
  std::string refused = closed.url("/x");
  closed.stop();

  struct Case {
    std::string url;
    std::string error;  // the whole text, or its start when it ends in "..."
  };
  // The first four addresses are turned down before any request is made. A status with no known
  // reason phrase, such as 599, is reported as the bare number. The text of a failed connection
  // varies, so only its start is fixed.
  const Case cases[] = {
      {"ftp://example.com/file", "Only HTTP/HTTPS URLs are supported"},
      {"file:///etc/passwd", "Only HTTP/HTTPS URLs are supported"},
      {"example.com/no-scheme", "Invalid URL: relative URL without a base"},
      {"http://exa mple.com/", "Invalid URL: invalid domain character"},
      {server.url("/missing"), "HTTP 404 Not Found"},
      {server.url("/odd"), "HTTP 599"},
      {refused, "HTTP request failed: ..."},
  };
  for (const Case& c : cases) {
    auto r = internal(c.url);
    ASSERT_FALSE(r.ok()) << c.url;
    // Dropping the three dots leaves "HTTP request failed: ", and the error must begin with
    // exactly that.
    if (c.error.ends_with("..."))
      EXPECT_EQ(r.error().rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << r.error();
    else
      EXPECT_EQ(r.error(), c.error) << c.url;
  }
  // A single hit shows that the 404 was not retried.
  EXPECT_EQ(server.hits("/missing"), 1u);

  // The limit of 300 ms runs out long before the 10 s reply. The message counts in whole seconds
  // and gives 1s here, not 0s.
  auto slow = internal(server.url("/slow"), 300ms);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error(), "Timeout after 1s");
}

TEST_F(OgFetchTest, StopsReadingOnceTheHeadAndTheScanWindowAreIn) {
  // An endless page: read only as far as the scans can look.
  auto endless = [](std::string head) {
    return [head](const httplib::Request&, httplib::Response& res) {
      // The provider runs after the handler has returned, so it needs its own copy of head; a
      // reference would dangle. Nothing here ends the stream, so it goes on until a write fails
      // because the client has left.
      res.set_chunked_content_provider("text/html", [head](size_t offset, httplib::DataSink& sink) {
        // Offset 0 occurs only on the first call, so the head is sent once and everything after it
        // is filler.
        std::string chunk = offset == 0 ? head : std::string(4096, 'x');
        return sink.write(chunk.data(), chunk.size());
      });
    };
  };
  server.route("/with-head", endless(R"(<head><meta property="og:image" content="/i.png"></head>)"));
  server.route("/with-upper-head", endless(R"(<HEAD><meta property="og:image" content="/i.png"></HEAD>)"));
  server.route("/no-head", endless(R"(<meta property="og:image" content="/i.png">)"));

  for (const char* path : {"/with-head", "/with-upper-head", "/no-head"}) {
    auto r = internal(server.url(path));
    ASSERT_TRUE(r.ok()) << path << ": " << r.error();
    EXPECT_EQ(r->image, server.url("/i.png")) << path;
  }
}

// A long page announces its whole length; it is read as its first 5 MiB,
// and only as far as the head and the scan window when its head ends sooner.
TEST_F(OgFetchTest, ReadsThePartOfAPageLongerThanTheCapThatTheScanNeeds) {
  // Has to equal the limit of the code under test, or the two rows around it would no longer fall
  // on either side.
  constexpr std::size_t kCap = 5u << 20;
  const std::string meta = R"(<meta property="og:image" content="/i.png">)";
  // `meta` at `meta_at`, then the head's end tag `end` ending at `head_end_at`
  // (none when empty), filled to `size` bytes.
  auto page = [&](std::size_t meta_at, const std::string& end, std::size_t head_end_at, std::size_t size) {
    // "<HEAD>" takes 6 bytes, so meta_at must be at least 6. The other positions must also leave
    // room for what precedes them, because the subtractions are unsigned and would wrap to a huge
    // length. For page(6, "</head>", 2000, ...) the text is 49 bytes so far, 1944 spaces follow,
    // and the 7-byte end tag finishes exactly at 2000.
    std::string text = "<HEAD>" + std::string(meta_at - 6, ' ') + meta;
    if (!end.empty()) text += std::string(head_end_at - text.size() - end.size(), ' ') + end;
    text.append(size - text.size(), 'b');
    return text;
  };
  struct Case {
    std::string path;
    std::string page;
    bool image;
  };
  // At kCap the end tag is just kept whole. At kCap + 1 its last > is cut off, so no head end is
  // seen and the 100000-byte window applies, which still holds the image at byte 6. An image at
  // 150000 with no head end is out of reach.
  const Case cases[] = {
      {"/long", page(6, "</head>", 2000, 6u << 20), true},
      {"/upper-end", page(6, "</HEAD>", 2000, 6u << 20), true},
      {"/head-ends-at-cap", page(6, "</head>", kCap, kCap + 4096), true},
      {"/head-ends-past-cap", page(6, "</head>", kCap + 1, kCap + 4096), true},
      // Found only in a head that ends in capitals: it lies past the first 100000 bytes.
      {"/upper-end-far-image", page(150000, "</HEAD>", 160000, 6u << 20), true},
      {"/no-head-end", page(6, "", 0, 6u << 20), true},
      {"/no-head-end-far-image", page(150000, "", 0, 6u << 20), false},
      {"/no-head-end-no-image", std::string(6u << 20, 'h'), false},
  };
  for (const Case& c : cases) server.serve(c.path, 200, c.page, "text/html");
  for (const Case& c : cases) {
    auto r = internal(server.url(c.path));
    ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
    // A page without an image is still a success; only the field is empty.
    EXPECT_EQ(r->image, c.image ? std::optional(server.url("/i.png")) : std::nullopt) << c.path;
  }
}

TEST_F(OgFetchTest, CommandLogsAndWrapsWithoutLeakingQueries) {
  server.serve("/page", 200, R"(<head><meta property="og:image" content="/i.png"></head>)", "text/html");
  // The sink has to exist before the commands run, or their lines would not be captured.
  log::CaptureSink logs;
  auto ok = command(server.url("/page?session=s3cret#frag"));
  EXPECT_EQ(dump_compact(to_json(ok)),
            R"({"success":true,"data":{"image":")" + server.url("/i.png") + R"("}})");
  auto bad = command("gopher://example.com/?token=s3cret");
  EXPECT_EQ(dump_compact(to_json(bad)), R"({"success":false,"error":"Only HTTP/HTTPS URLs are supported"})");

  EXPECT_TRUE(logs.contains("Fetching OG metadata for: " + server.url("/page"))) << logs.text();
  EXPECT_TRUE(logs.contains("Successfully extracted OG metadata for: " + server.url("/page"))) << logs.text();
  EXPECT_TRUE(logs.contains(
      "Failed to fetch OG metadata for gopher://example.com/: Only HTTP/HTTPS URLs are supported"))
      << logs.text();
  // This looks through everything captured, not just the messages above, so a query printed by
  // another line would fail the test too.
  EXPECT_FALSE(logs.contains("s3cret")) << logs.text();
  // The sink may hold lines from other code with other targets, so only those that mention OG
  // metadata are held to this one.
  for (const auto& line : logs.lines())
    if (line.message.find("OG metadata") != std::string::npos) {
      EXPECT_EQ(line.target, "kolvex_lib::commands::og_metadata");
    }
}

TEST_F(OgFetchTest, RegisteredCommandAnswersEnvelopesAndRejectsOnlyBadArguments) {
  server.serve("/p", 200, "<title>T</title>", "text/html");
  auto state = std::make_shared<SharedState>();
  state->http = client;
  // Declared before the dispatcher, so the pool outlives the object that was given a reference to
  // it.
  auto pool = make_thread_pool(2);
  Dispatcher dispatcher(build_command_table(), state, nullptr, *pool);

  auto call = [&](Json args) {
    std::promise<Result<Reply>> p;
    dispatcher.invoke_handler("fetch_og_metadata", std::move(args),
                              [&p](Result<Reply> r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  };
  auto ok = call(Json{{"url", server.url("/p")}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(dump_compact(*ok), R"({"success":true,"data":{"title":"T"}})");

  // An address that cannot be fetched is still an answer: the Result is ok and the envelope inside
  // says success false.
  auto failed = call(Json{{"url", "nonsense"}});
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ((*failed)["success"], false);

  // An argument of the wrong type makes the Result itself an error that names the argument, with
  // no envelope at all.
  auto rejected = call(Json{{"url", 42}});
  ASSERT_FALSE(rejected.ok());
  EXPECT_NE(rejected.error().find("url"), std::string::npos);
}

}  // namespace
}  // namespace kolvex::og_metadata
