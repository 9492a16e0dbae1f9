// What real publishers send, read as a reader of each feed expects to see it.
#include <gtest/gtest.h>

#include "parser/feed_format.hpp"
#include "parser/mapping.hpp"

namespace kolvex::parser {
namespace {

const FeedSource kSource{"Pub", "https://pub.example/feed.xml", "music", std::nullopt, std::nullopt};

// Goes one step further than the parser: the document is parsed and each entry is mapped to the
// FeedItem a reader gets. The parse error is recorded without ending the test and gives an empty
// list, so callers check the size before they index.
std::vector<FeedItem> items_of(std::string_view doc, Instant undated_time = {}) {
  auto feed = parse_feed(doc, kSource.url);
  EXPECT_TRUE(feed.ok()) << (feed.ok() ? "" : feed.error()) << "\n" << doc;
  std::vector<FeedItem> items;
  if (!feed.ok()) return items;
  // The feed's own date goes before undated_time as the fallback handed to map_entry. It is the
  // same for all entries of a document, so undated entries of one feed share one date.
  for (const auto& e : feed->entries)
    items.push_back(map_entry(e, kSource, feed->updated.value_or(undated_time)));
  return items;
}

// Wraps items in a complete RSS document and declares the extension prefixes the cases use; a
// prefix not listed here would be undeclared in them. channel_extra lands inside the channel,
// ahead of the items, which is where a channel date belongs.
std::string rss(std::string_view items, std::string_view channel_extra = "") {
  return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/"
  xmlns:media="http://search.yahoo.com/mrss/" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
  xmlns:content="http://purl.org/rss/1.0/modules/content/"><channel><title>C</title>)") +
         std::string(channel_extra) + std::string(items) + "</channel></rss>";
}

// feed_attributes goes into the start tag of the feed element, so a case can set xml:base for the
// whole document. The literal before it already ends in a space.
std::string atom(std::string_view entries, std::string_view feed_attributes = "") {
  return std::string(R"(<feed xmlns="http://www.w3.org/2005/Atom" )") + std::string(feed_attributes) +
         "><title>F</title>" + std::string(entries) + "</feed>";
}

// Atom 0.3 has its own namespace and, unlike Atom 1.0, a mode attribute that says how content is
// encoded, so it needs a wrapper of its own.
std::string atom03(std::string_view entries) {
  return std::string(R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><title>F</title>)") +
         std::string(entries) + "</feed>";
}

TEST(FeedForms, WhatTheItemShows) {
  // One row per publisher habit. The what text is not compared; it names the row in failure
  // messages.
  struct Case {
    const char* what;
    std::string doc;
    // Fields of the first item; "" in `date` and the like means "not checked".
    std::string title, link, date, content, author;
  };
  const Case cases[] = {
      {"no title",
       rss("<item><link>https://x/a</link><pubDate>Wed, 01 May 2024 10:30:00 GMT</pubDate></item>"), "",
       "https://x/a", "2024-05-01T10:30:00+00:00", "", ""},
      {"CDATA title with markup",
       rss("<item><title><![CDATA[Review: <em>Album</em> &amp; "
           "more]]></title><link>https://x/r</link></item>"),
       "Review: Album & more", "https://x/r", "", "", ""},
      {"only a guid", rss("<item><guid>https://x/only-guid</guid><description>D</description></item>"), "",
       "https://x/only-guid", "", "D", ""},
      {"guid that is no address", rss(R"(<item><guid isPermaLink="false">tag:x,2024:7</guid></item>)"), "",
       "", "", "", ""},
      {"xml:base",
       atom(R"(<entry xml:base="posts/"><title>B</title><link href="a.html"/></entry>)",
            R"(xml:base="https://blog.example/2024/")"),
       "B", "https://blog.example/2024/posts/a.html", "", "", ""},
      {"xml:base on the link",
       atom(R"(<entry><title>B</title><link xml:base="https://o.example/d/" href="p"/></entry>)"), "B",
       "https://o.example/d/p", "", "", ""},
      {"no xml:base: the feed's address", rss("<item><title>R</title><link>/posts/r</link></item>"), "R",
       "https://pub.example/posts/r", "", "", ""},
      {"Atom xhtml content",
       atom(
           R"(<entry><title>X</title><content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>Hi <b>you</b></p></div></content></entry>)"),
       "X", "", "", "<p>Hi <b>you</b></p>", ""},
      {"Atom xhtml title",
       atom(
           R"(<entry><title type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">A <b>bold</b> move</div></title></entry>)"),
       "A bold move", "", "", "", ""},
      {"Atom html title",
       atom(R"(<entry><title type="html">Rock &amp;amp; &lt;i&gt;roll&lt;/i&gt;</title></entry>)"),
       "Rock & roll", "", "", "", ""},
      {"Atom base64 content",
       atom(
           R"(<entry><title>6</title><content type="text/html" mode="base64">PHA+SGkgdGhlcmU8L3A+</content></entry>)"),
       "6", "", "", "<p>Hi there</p>", ""},
      {"Atom 0.3 xhtml title",
       atom03(R"(<entry><title type="application/xhtml+xml"><div xmlns="http://www.w3.org/1999/xhtml">)"
              R"(<p>Entry <b>Title</b></p></div></title></entry>)"),
       "Entry Title", "", "", "", ""},
      {"Atom 0.3 xhtml content in mode xml",
       atom03(R"(<entry><title>X</title><content type="application/xhtml+xml" mode="xml">)"
              R"(<div xmlns="http://www.w3.org/1999/xhtml"><p>Hi <b>you</b></p></div></content></entry>)"),
       "X", "", "", "<p>Hi <b>you</b></p>", ""},
      {"Atom 0.3 base64 title and summary",
       atom03(R"(<entry><title mode="base64">RW50cnkgVGl0bGU=</title>)"
              R"(<summary mode="base64">RW50cnkgU3VtbWFyeQ==</summary></entry>)"),
       "Entry Title", "", "", "Entry Summary", ""},
      {"Atom 0.3 base64 html content",
       atom03(R"(<entry><title>6</title><content type="text/html" mode="base64">)"
              R"(PHA+SGkgdGhlcmU8L3A+</content></entry>)"),
       "6", "", "", "<p>Hi there</p>", ""},
      {"dc:author", rss("<item><title>A</title><dc:author>Dora</dc:author></item>"), "A", "", "", "", "Dora"},
      {"RSS 0.91 with its DTD",
       R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<!DOCTYPE rss PUBLIC "-//Netscape Communications//DTD RSS 0.91//EN" "http://my.netscape.com/publish/formats/rss-0.91.dtd">
<rss version="0.91"><channel><title>Old</title><item><title>Caf&eacute; &mdash; open</title><link>https://x/c</link></item></channel></rss>)",
       "Caf\xC3\xA9 \xE2\x80\x94 open", "https://x/c", "", "", ""},
      {"entities declared in the internal subset",
       R"(<!DOCTYPE rss [<!ENTITY site "Example &#38; Co"><!ENTITY % skipped "x"><!ENTITY ext SYSTEM "file:///etc/passwd">]>
<rss><channel><item><title>&site; news &ext;</title></item></channel></rss>)",
       "Example & Co news &ext;", "", "", "", ""},
      {"RDF with dc:date", R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"
  xmlns="http://purl.org/rss/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/"><channel rdf:about="https://x/"><title>R</title></channel>
  <item rdf:about="https://x/1"><title>One</title><link>https://x/1</link><dc:date>2024-05-01T12:30:00+02:00</dc:date></item></rdf:RDF>)",
       "One", "https://x/1", "2024-05-01T10:30:00+00:00", "", ""},
      {"author Name (address)",
       rss("<item><title>A</title><author>Ann Author (ann@example.com)</author></item>"), "A", "", "", "",
       "Ann Author"},
      {"author address (Name)",
       rss("<item><title>A</title><author>ann@example.com (Ann Author)</author></item>"), "A", "", "", "",
       "Ann Author"},
      {"references 128-159 as windows-1252", rss("<item><title>a &#150; &#x93;b&#x94; &#128;</title></item>"),
       "a \xE2\x80\x93 \xE2\x80\x9C"
       "b\xE2\x80\x9D \xE2\x82\xAC",
       "", "", "", ""},
      {"Dublin Core and iTunes stand in",
       rss("<item><dc:title>DC title</dc:title><dc:creator>Dee</dc:creator>"
           "<dcterms:issued>2024-05-01T10:30:00Z</dcterms:issued><itunes:summary>Show "
           "notes</itunes:summary></item>"),
       "DC title", "", "2024-05-01T10:30:00+00:00", "Show notes", "Dee"},
      {"media title and description stand in",
       rss("<item><media:group><media:title>Clip</media:title><media:description>About the "
           "clip</media:description>"
           "<media:content url=\"https://x/v.mp4\" type=\"video/mp4\"/></media:group></item>"),
       "Clip", "", "", "About the clip", ""},
      {"the core elements win",
       rss("<item><title>Core</title><dc:title>DC</dc:title><description>Desc</description>"
           "<itunes:summary>Notes</itunes:summary><pubDate>Wed, 01 May 2024 10:30:00 GMT</pubDate>"
           "<dcterms:issued>2020-01-01T00:00:00Z</dcterms:issued></item>"),
       "Core", "", "2024-05-01T10:30:00+00:00", "Desc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto items = items_of(c.doc);
    // front() on an empty vector is undefined, so this check is fatal. It ends the whole test, and
    // later rows are not run.
    ASSERT_FALSE(items.empty());
    const FeedItem& item = items.front();
    EXPECT_EQ(item.title, c.title);
    EXPECT_EQ(item.link, c.link);
    // Only the date check is skipped when its field is empty, because an undated item still gets a
    // fallback date. For title, link, content and author an empty string is a real expectation:
    // "guid that is no address" must give an empty link, and an absent author reads as empty.
    if (!c.date.empty()) EXPECT_EQ(item.pubDate, c.date);
    EXPECT_EQ(item.content, c.content);
    EXPECT_EQ(item.author.value_or(""), c.author);
  }
}

// No enclosure element is present here. The audio item takes that role with fileSize as its
// length, and the JPEG becomes the item's image instead of competing for the enclosure.
TEST(FeedForms, MediaContentAloneIsTheEnclosure) {
  auto items = items_of(
      rss(R"(<item><title>Ep</title><media:content url="https://x/ep.mp3" type="audio/mpeg" fileSize="1234"/>
    <media:content url="https://x/cover.jpg" type="image/jpeg"/></item>)"));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].enclosure);
  EXPECT_EQ(items[0].enclosure->url, "https://x/ep.mp3");
  EXPECT_EQ(items[0].enclosure->type, "audio/mpeg");
  EXPECT_EQ(items[0].enclosure->length, 1234u);
  EXPECT_EQ(items[0].imageUrl, "https://x/cover.jpg");
}

// A reference is text: it never opens or closes markup, and the document
// goes on after it.
TEST(FeedForms, ReferencesNeverBecomeMarkup) {
  // Each reference is resolved exactly once. In the link, 38 gives an ampersand and the "amp;"
  // after it stays plain text, so the result still contains "&amp;"; a second pass would change
  // the address.
  auto items = items_of(
      rss(R"(<item><title>1 &#60; 2 &#x3C;b&#62;</title><link>https://x/q?a=1&#38;amp;b=2</link></item>
    <item><title>&#34;Quoted&#34; &#39;s&#39;</title><media:thumbnail url="https://x/a&#34;b.jpg"/></item>
    <item><title>&#38;amp; &#38;lt;</title></item><item><title>Last</title></item>)"));
  ASSERT_EQ(items.size(), 4u);
  // The brackets come from references, so "<b>" survives as title text, whereas a literal b
  // element would have been stripped.
  EXPECT_EQ(items[0].title, "1 < 2 <b>");
  EXPECT_EQ(items[0].link, "https://x/q?a=1&amp;b=2");
  EXPECT_EQ(items[1].title, "\"Quoted\" 's'");
  // Reference 34 puts a double quote into the value without ending the double-quoted attribute
  // around it.
  EXPECT_EQ(items[1].imageUrl, "https://x/a\"b.jpg");
  EXPECT_EQ(items[2].title, "&amp; &lt;");
  // The last item shows that nothing before it opened an element that swallowed the rest.
  EXPECT_EQ(items[3].title, "Last");
}

TEST(FeedForms, Charsets) {
  struct Case {
    const char* what;
    std::string doc;
    std::string title;
  };
  // The body has no XML declaration. A case that needs one puts it in front, and the cases without
  // one leave the encoding to be found from the bytes.
  const std::string body = "<rss><channel><item><title>";
  const std::string end = "</title></item></channel></rss>";
  // The bytes can overrule the label: text declared Latin-1 is read as UTF-8 when it is valid
  // UTF-8, and as windows-1252 when it is not. Undecodable input costs one U+FFFD per unit: in the
  // second Shift_JIS row the single byte A0 gives one, and the pair 85 40 gives one for both
  // bytes, with no stray @ left from the 40. Literals are split after hex escapes wherever the
  // next letter is itself a hex digit.
  const Case cases[] = {
      {"Shift_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + body + "\x93\xFA\x96\x7B" + end,
       "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"Shift_JIS with an undecodable byte",
       "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + body +
           "a\xA0"
           "b\x85\x40" +
           end,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"EUC-JP with an undecodable byte",
       "<?xml version=\"1.0\" encoding=\"EUC-JP\"?>" + body +
           "x\xFF"
           "y" +
           end,
       "x\xEF\xBF\xBD"
       "y"},
      {"declared Latin-1, sent as UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body + "caf\xC3\xA9" + end, "caf\xC3\xA9"},
      {"declared Latin-1, sent as windows-1252",
       "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>" + body +
           "\x93"
           "caf\xE9\x94" +
           end,
       "\xE2\x80\x9C"
       "caf\xC3\xA9\xE2\x80\x9D"},
      {"no declaration, windows-1252 bytes", body + "caf\xE9 \x96 bar" + end, "caf\xC3\xA9 \xE2\x80\x93 bar"},
      {"no declaration, UTF-8", body + "caf\xC3\xA9" + end, "caf\xC3\xA9"},
      {"windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + body + "\xCF\xF0\xE8" + end,
       "\xD0\x9F\xD1\x80\xD0\xB8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto items = items_of(c.doc);
    // Besides guarding the index below, this shows that the decoded text kept its markup whole:
    // one item in, one item out.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, c.title);
  }
}

// An undated entry gets the feed's own date, and an id that stays the same
// from one fetch to the next.
TEST(FeedForms, UndatedEntriesKeepTheirId) {
  // Two fallback times fifteen minutes apart stand for two fetches of the same unchanged document.
  const Instant first = *parse_rfc3339("2030-01-01T00:00:00Z");
  const Instant later = *parse_rfc3339("2030-01-01T00:15:00Z");
  // The first item has a title and a link. The other two have equal descriptions, no title and
  // guids that are not addresses, so the guid is all that separates them.
  const std::string doc =
      rss("<item><title>No date</title><link>https://x/n</link></item>"
          "<item><guid isPermaLink=\"false\">g-1</guid><description>A</description></item>"
          "<item><guid isPermaLink=\"false\">g-2</guid><description>A</description></item>");
  auto a = items_of(doc, first);
  auto b = items_of(doc, later);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  // The ids must match although the dates given to the two runs differ, so the fallback date must
  // not enter the id of an undated entry. Otherwise the same entry would look new on each fetch.
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].id, b[i].id) << i;
  EXPECT_NE(a[1].id, a[2].id);  // told apart by their guids
  EXPECT_EQ(a[0].pubDate, "2030-01-01T00:00:00+00:00");
  EXPECT_EQ(b[0].pubDate, "2030-01-01T00:15:00+00:00");

  // The channel has a build date, so it is used and the later time passed in is ignored.
  auto dated_feed = items_of(rss("<item><title>No date</title></item>",
                                 "<lastBuildDate>Wed, 01 May 2024 10:30:00 GMT</lastBuildDate>"),
                             later);
  EXPECT_EQ(dated_feed.at(0).pubDate, "2024-05-01T10:30:00+00:00");
  // A dated entry keeps the id of link, title and date.
  auto dated =
      items_of(rss("<item><title>T</title><link>https://x/t</link>"
                   "<pubDate>Wed, 01 May 2024 10:30:00 GMT</pubDate></item>"));
  // The id is computed from the final link, the title and the date as formatted text. A change to
  // how any of the three is written therefore changes the ids of entries already seen.
  EXPECT_EQ(dated.at(0).id, generate_item_id("https://x/t", "T", "2024-05-01T10:30:00+00:00"));
}

}  // namespace
}  // namespace kolvex::parser
