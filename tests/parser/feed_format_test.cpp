/*
 * Runs small literal documents through parse_feed and compares the format, entries and error text
 * that come back. Most tests go through parse_ok, which records a failed parse and hands over the
 * plain ParsedFeed; Rejections calls parse_feed directly because there the error is the result,
 * and one test calls decode_feed_text to look at the decoding step alone. Fields a feed may lack
 * are optionals, so the tests tell an absent value from an empty one. Checks that index into
 * entries, links or media are mostly preceded by a fatal size check or use at(), since a failed
 * parse yields an empty feed.
 */
#include "parser/feed_format.hpp"

#include <gtest/gtest.h>

#include "parser/text_prep.hpp"

namespace kolvex::parser {
namespace {

// A failed parse is recorded without ending the test, and the caller gets an empty ParsedFeed.
// Callers therefore check the entry count fatally or use at(0), which throws instead of reading
// past the end. The error is read only when ok() is false.
ParsedFeed parse_ok(std::string_view doc, std::string_view base = {}) {
  auto feed = parse_feed(doc, base);
  EXPECT_TRUE(feed.ok()) << (feed.ok() ? "" : feed.error());
  return feed.ok() ? std::move(feed).value() : ParsedFeed{};
}

// A missing date becomes the word "none", which matches no expected timestamp, so the check fails
// with a readable message instead of dereferencing an empty optional.
std::string date_of(const std::optional<Instant>& t) { return t ? format_rfc3339(*t) : "none"; }

TEST(FeedFormat, Rss2Entry) {
  // The media elements use the prefix m instead of the usual media, so they are recognised by the
  // namespace address the prefix is bound to. The ampersand in the link is deliberately left bare.
  const char* doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/"
     xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:m="http://search.yahoo.com/mrss/"
     xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">
<channel><title>Chan</title>
<item>
  <title> First <![CDATA[<b>post</b>]]> </title>
  <link>https://example.com/a?x=1&y=2</link>
  <description>Summary &amp; more</description>
  <content:encoded><![CDATA[<p>Body&nbsp;text</p>]]></content:encoded>
  <pubDate>Wed, 01 May 2024 10:30:00 GMT</pubDate>
  <author>ann@example.com (Ann Author)</author>
  <dc:creator>Bob</dc:creator>
  <category> Music </category><category></category><category>Live</category>
  <m:group><m:content url="https://cdn/g.mp4" type="video/mp4"/><m:thumbnail url="/rel/g.jpg"/></m:group>
  <enclosure url="https://cdn/ep.mp3" type="AUDIO/MPEG" length="1234"/>
  <m:thumbnail url="https://cdn/t.jpg"/>
  <itunes:image href="https://cdn/cover.png"/>
</item>
<item><guid>https://example.com/b</guid><description></description></item>
</channel></rss>)";
  ParsedFeed feed = parse_ok(doc);
  EXPECT_EQ(feed.format, FeedFormat::Rss);
  ASSERT_EQ(feed.entries.size(), 2u);
  const ParsedEntry& e = feed.entries[0];
  EXPECT_EQ(e.title, "First post");  // a title shows as text
  ASSERT_EQ(e.links.size(), 1u);
  EXPECT_EQ(e.links[0].href, "https://example.com/a?x=1&y=2");
  EXPECT_EQ(e.summary, "Summary & more");
  // The CDATA body is HTML source and keeps its entity as written, while the summary above has its
  // XML reference resolved once.
  EXPECT_EQ(e.content_body, "<p>Body&nbsp;text</p>");
  EXPECT_EQ(date_of(e.published), "2024-05-01T10:30:00+00:00");
  EXPECT_EQ(e.authors, (std::vector<std::string>{"Ann Author", "Bob"}));
  // Category names are trimmed, and the empty one between the two is dropped.
  EXPECT_EQ(e.categories, (std::vector<std::string>{"Music", "Live"}));
  // The group first, then the loose elements in their document order.
  ASSERT_EQ(e.media.size(), 2u);
  ASSERT_EQ(e.media[0].content.size(), 1u);
  EXPECT_EQ(e.media[0].content[0].mime, "video/mp4");
  EXPECT_EQ(e.media[0].thumbnails, std::vector<std::string>{"/rel/g.jpg"});
  // The enclosure, the loose thumbnail and the iTunes image share one media object: one content
  // item and two thumbnails. The MIME type keeps its capitals, so code that compares it has to
  // allow for case.
  ASSERT_EQ(e.media[1].content.size(), 1u);
  EXPECT_EQ(e.media[1].content[0].url, "https://cdn/ep.mp3");
  EXPECT_EQ(e.media[1].content[0].mime, "AUDIO/MPEG");
  EXPECT_EQ(e.media[1].content[0].size, 1234u);
  EXPECT_EQ(e.media[1].thumbnails, (std::vector<std::string>{"https://cdn/t.jpg", "https://cdn/cover.png"}));

  // The second item has only a guid and an empty description. The guid has no isPermaLink
  // attribute and counts as an address, and the empty description reads as absent, not as an empty
  // string.
  const ParsedEntry& b = feed.entries[1];
  ASSERT_EQ(b.links.size(), 1u);
  EXPECT_EQ(b.links[0].href, "https://example.com/b");  // permalink guid stands in for the link
  EXPECT_FALSE(b.summary);
  EXPECT_FALSE(b.title);
}

TEST(FeedFormat, SloppyMarkupKeepsText) {
  const char* doc =
      "\xEF\xBB\xBF<rss><channel><item>"
      "<title>AT&T &nbsp;caf&eacute; &amp; 5 < 6 &bogus; &#xD800; &#65;</title>"
      "<link>http://x/?a=1&b=2</link>"
      "<description>x</description><content:encoded>   </content:encoded>"
      "<enclosure url=\"http://x/e.mp3?a=1&b=2\" type=\"audio/mpeg\"/>"
      "</item></channel></rss>";
  ParsedFeed feed = parse_ok(doc);
  ASSERT_EQ(feed.entries.size(), 1u);
  const ParsedEntry& e = feed.entries[0];
  // Piece by piece: a bare ampersand and a lone less-than sign stay as text, known HTML entities
  // resolve, an unknown one stays as written, the surrogate D800 becomes U+FFFD, and 65 becomes A.
  // The literal is split before "caf" because c, a and f are hex digits and would otherwise be
  // taken into the escape.
  EXPECT_EQ(e.title,
            "AT&T \xC2\xA0"
            "caf\xC3\xA9 & 5 < 6 &bogus; \xEF\xBF\xBD A");
  EXPECT_EQ(e.links[0].href, "http://x/?a=1&b=2");
  // An empty body does not hide the description.
  EXPECT_FALSE(e.content_body);
  EXPECT_EQ(e.summary, "x");
  // The media:content prefix is undeclared here; the enclosure still counts.
  ASSERT_EQ(e.media.size(), 1u);
  EXPECT_EQ(e.media[0].content[0].url, "http://x/e.mp3?a=1&b=2");
}

TEST(FeedFormat, UnbalancedMarkupIsRepaired) {
  struct Case {
    const char* doc;
    std::vector<std::string> titles;
  };
  // The order matters: the case at index 4 is parsed again by position after the loop to look at
  // its enclosure.
  const Case cases[] = {
      // A misspelt end tag of a leaf closes it; the items after it survive.
      {"<rss><channel><language>en</langauge><item><title>A</title></item></channel></rss>", {"A"}},
      {"<rss><channel><item><title>C</Title></item></channel></rss>", {"C"}},
      // Raw HTML left open inside an element is closed with it.
      {"<rss><channel><item><title>A<br>B</title></item><item><title>D</title></item></channel></rss>",
       {"AB", "D"}},
      // An end tag that closes nothing stays as text.
      {"<rss><channel><item><title>x</b> y</title></item></channel></rss>", {"x</b> y"}},
      // Unquoted attribute values.
      {"<rss><channel><item><title>T</title><enclosure url=http://x/a.mp3?a=1&b=2 type=audio/mpeg/></item>"
       "</channel></rss>",
       {"T"}},
      // A cut document keeps what it had.
      {"<rss><channel><item><title>A</title></item><item><title>B", {"A", "B"}},
  };
  for (const auto& c : cases) {
    ParsedFeed feed = parse_ok(c.doc);
    std::vector<std::string> titles;
    // An entry without a title shows up as "-", so a lost title is told apart from a lost entry.
    for (const auto& e : feed.entries) titles.push_back(e.title.value_or("-"));
    EXPECT_EQ(titles, c.titles) << c.doc;
  }
  ParsedFeed unquoted = parse_ok(cases[4].doc);
  ASSERT_EQ(unquoted.entries.at(0).media.size(), 1u);
  // An unquoted value may hold slashes, an equals sign and a bare ampersand. The slash right
  // before the closing bracket belongs to the tag, so the type ends at "audio/mpeg".
  EXPECT_EQ(unquoted.entries[0].media[0].content.at(0).url, "http://x/a.mp3?a=1&b=2");
  EXPECT_EQ(unquoted.entries[0].media[0].content.at(0).mime, "audio/mpeg");
}

TEST(FeedFormat, CharsetsFromTheBytes) {
  // Latin-1 declared over cp1252 smart quotes.
  std::string latin =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel><item><title>\x93"
      "caf\xE9\x94"
      "</title></item></channel></rss>";
  // Bytes 93 and 94 are control characters in real Latin-1 but curly quotes in windows-1252, so
  // they must come out as U+201C and U+201D. E9 is the same letter in both.
  EXPECT_EQ(parse_ok(latin).entries.at(0).title,
            "\xE2\x80\x9C"
            "caf\xC3\xA9\xE2\x80\x9D");

  // FF FE is the little-endian byte order mark, and each ASCII character is followed by a zero
  // byte. There is no declaration, so the encoding has to be found from the bytes.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<rss><channel><item><title>Hi</title></item></channel></rss>")) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(parse_ok(utf16).entries.at(0).title, "Hi");

  // UTF-8 with a stray byte: the byte alone is replaced.
  std::string broken =
      "<rss><channel><item><title>\xC3\xA9"
      "a\xFF"
      "b</title></item></channel></rss>";
  EXPECT_EQ(parse_ok(broken).entries.at(0).title,
            "\xC3\xA9"
            "a\xEF\xBF\xBD"
            "b");

  // An encoding name nobody knows must not cost the reader the feed: the text is still decoded and
  // parsed.
  std::string unknown =
      "<?xml version=\"1.0\" encoding=\"x-made-up\"?><rss><channel><item><title>ok</title></item>"
      "</channel></rss>";
  EXPECT_EQ(parse_ok(unknown).entries.at(0).title, "ok");
}

// Text is scanned eight bytes at a time: a byte that needs replacing is
// found wherever it falls in a word, and valid text comes back unchanged.
TEST(FeedFormat, DecodingFindsEveryByteToReplace) {
  // The closing "é" makes the text UTF-8 for sure: a stray byte is one bad
  // byte, not a sign of windows-1252.
  const std::string ascii = std::string(24, 'a') + "\xC3\xA9";
  // Each case gives the bytes put into the text and the bytes expected at the same place in the
  // result. The zero byte needs an explicit length, since a plain literal would end before it.
  struct Case {
    std::string_view insert;
    std::string_view written;
  } cases[] = {
      {std::string_view("\0", 1), "\xEF\xBF\xBD"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"\x7F", "\x7F"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
  };
  for (const Case& c : cases) {
    // Positions 0 to 17 cover each offset within the first two eight-byte words and the start of
    // the third. The four-byte character put at 6 occupies bytes 6 to 9 and so straddles a word
    // boundary.
    for (std::size_t at = 0; at <= 17; ++at) {
      std::string bytes = ascii;
      bytes.insert(at, c.insert);
      std::string expected = ascii;
      expected.insert(at, c.written);
      std::string storage;
      EXPECT_EQ(decode_feed_text(bytes, storage), expected) << at;
      // The byte order mark must not appear in the result. The same storage is passed again, so
      // what the first call left there must not show up either.
      EXPECT_EQ(decode_feed_text("\xEF\xBB\xBF" + bytes, storage), expected) << at;
    }
  }
}

TEST(FeedFormat, RssVariants) {
  // Default namespace on <rss>, no version.
  ParsedFeed ns = parse_ok(R"(<rss xmlns="http://backend.userland.com/rss2"><channel><item><title>T</title>
    </item></channel></rss>)");
  EXPECT_EQ(ns.entries.at(0).title, "T");

  ParsedFeed rdf = parse_ok(R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
         xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel><title>C</title><items><rdf:Seq><rdf:li rdf:resource="https://x/2"/></rdf:Seq></items></channel>
  <item rdf:about="https://x/1"><title>One</title><link>https://x/1</link>
    <dc:date>2024-05-01T10:30:00+02:00</dc:date><dc:description>D</dc:description><dc:subject>S</dc:subject></item>
  <item rdf:about="https://x/2"><title>Two</title></item>
</rdf:RDF>)");
  // In RDF the items are siblings of the channel. The channel's own list names just one of them,
  // yet both are returned, so entries come from the item elements and not from that list.
  ASSERT_EQ(rdf.entries.size(), 2u);
  EXPECT_EQ(rdf.entries[0].title, "One");
  // 10:30 at +02:00 is 08:30 in UTC; dates are compared after conversion.
  EXPECT_EQ(date_of(rdf.entries[0].published), "2024-05-01T08:30:00+00:00");
  EXPECT_EQ(rdf.entries[0].summary, "D");
  EXPECT_EQ(rdf.entries[0].categories, std::vector<std::string>{"S"});
  EXPECT_EQ(rdf.entries[1].title, "Two");

  // Unescaped HTML inside a description is kept as markup.
  ParsedFeed raw =
      parse_ok("<rss><channel><item><description>Hi <b>there</b></description></item></channel></rss>");
  // A title is reduced to text, but a description keeps its inline tags, so child elements have to
  // be written back out as markup.
  EXPECT_EQ(raw.entries.at(0).summary, "Hi <b>there</b>");
}

TEST(FeedFormat, AtomEntry) {
  const char* doc = R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:media="http://search.yahoo.com/mrss/">
  <title>F</title><author><name>Feed Author</name></author>
  <entry>
    <title type="html">A &amp;lt;b&amp;gt;</title>
    <link rel="self" href="https://x/self"/><link href="https://x/alt"/>
    <link rel="enclosure" type="audio/mpeg" length="99" href="https://x/a.mp3"/>
    <published>2024-05-01T10:30:00.5Z</published><updated>2024-05-02T00:00:00Z</updated>
    <content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>Hi <b>x</b></p></div></content>
    <summary>S</summary>
    <category term="Rock" label="Rock music"/>
  </entry>
  <entry><title>B</title><id>https://x/b</id><updated>2024-05-02T00:00:00Z</updated>
    <content src="https://x/b.html" type="text/html"/><summary>Only summary</summary>
    <author><name>Own</name></author></entry>
</feed>)";
  ParsedFeed feed = parse_ok(doc);
  EXPECT_EQ(feed.format, FeedFormat::Atom);
  ASSERT_EQ(feed.entries.size(), 2u);
  const ParsedEntry& a = feed.entries[0];
  // Two layers are undone. Resolving the XML references leaves HTML that still holds escaped
  // brackets, and reading that HTML as text gives the brackets themselves.
  EXPECT_EQ(a.title, "A <b>");
  // Links of each kind stay in document order, the enclosure included, so a consumer has to choose
  // by rel and not by position.
  ASSERT_EQ(a.links.size(), 3u);
  EXPECT_EQ(a.links[0].href, "https://x/self");
  EXPECT_EQ(a.links[0].rel, "self");
  EXPECT_EQ(a.links[2].mime, "audio/mpeg");
  EXPECT_EQ(a.links[2].length, 99u);
  // A fraction of .5 is written with three digits, as .500.
  EXPECT_EQ(date_of(a.published), "2024-05-01T10:30:00.500+00:00");
  EXPECT_EQ(date_of(a.updated), "2024-05-02T00:00:00+00:00");
  // The div that Atom requires around xhtml content is a wrapper and is left out of the body.
  EXPECT_EQ(a.content_body, "<p>Hi <b>x</b></p>");
  // The entry names no author and inherits the feed's. The second entry names its own, which
  // replaces the inherited one instead of joining it.
  EXPECT_EQ(a.authors, std::vector<std::string>{"Feed Author"});
  EXPECT_EQ(a.categories, std::vector<std::string>{"Rock"});

  const ParsedEntry& b = feed.entries[1];
  // Content that only points to an address through src has no inline body, so it stays absent and
  // the summary is kept apart.
  EXPECT_FALSE(b.content_body);
  EXPECT_EQ(b.summary, "Only summary");
  ASSERT_EQ(b.links.size(), 1u);  // the id stands in for the missing link
  EXPECT_EQ(b.links[0].href, "https://x/b");
  EXPECT_EQ(b.authors, std::vector<std::string>{"Own"});
}

TEST(FeedFormat, JsonFeed) {
  const char* doc = R"({"version":"https://jsonfeed.org/version/1.1","title":"J","authors":[{"name":"Feed"}],
    "items":[{"id":"1","title":"One","url":"https://x/1","external_url":"https://y/1",
              "content_html":"<p>H</p>","content_text":"H","date_published":"2024-05-01T10:30:00Z",
              "tags":["a",""," b "],"image":"https://x/i.png",
              "attachments":[{"url":"https://x/a.mp3","mime_type":"audio/mpeg","size_in_bytes":5}]},
             {"id":"2","content_text":"T","summary":42,"author":{"name":"Old"}},
             "junk"]})";
  ParsedFeed feed = parse_ok(doc);
  EXPECT_EQ(feed.format, FeedFormat::JsonFeed);
  // The third array element is a string, not an object. It is skipped without failing the feed.
  ASSERT_EQ(feed.entries.size(), 2u);
  const ParsedEntry& a = feed.entries[0];
  EXPECT_EQ(a.title, "One");
  // The links are url, external_url and the attachment, in that order. The attachment carries its
  // size as length but no rel.
  ASSERT_EQ(a.links.size(), 3u);
  EXPECT_EQ(a.links[1].href, "https://y/1");
  EXPECT_FALSE(a.links[2].rel);
  EXPECT_EQ(a.links[2].length, 5u);
  EXPECT_EQ(a.content_body, "<p>H</p>");
  // With both forms present the HTML is the body and the plain text fills the missing summary. In
  // the second item the text is itself the body, so it is not repeated as a summary.
  EXPECT_EQ(a.summary, "H");
  EXPECT_EQ(a.authors, std::vector<std::string>{"Feed"});
  EXPECT_EQ(a.categories, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(a.media.size(), 1u);
  EXPECT_EQ(a.media[0].thumbnails, std::vector<std::string>{"https://x/i.png"});

  const ParsedEntry& b = feed.entries[1];
  EXPECT_EQ(b.content_body, "T");
  EXPECT_FALSE(b.summary);  // wrong type is ignored, not fatal
  // The singular author object is accepted as well as the authors array, and it takes precedence
  // over the feed's author.
  EXPECT_EQ(b.authors, std::vector<std::string>{"Old"});
}

TEST(FeedFormat, TruncatedDocumentKeepsCompleteEntries) {
  ParsedFeed feed = parse_ok("<rss><channel><item><title>A</title></item><item><title>B</ti");
  // The input is cut inside an end tag. Only the complete first entry is required; whether the
  // second one survives is left open.
  ASSERT_GE(feed.entries.size(), 1u);
  EXPECT_EQ(feed.entries[0].title, "A");
}

TEST(FeedFormat, Rejections) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // The messages are compared whole. The two offsets, 61 and 103, lie beyond the 51 and 90 bytes
  // of their inputs, so they do not count positions in the raw document.
  const Case cases[] = {
      {"<!DOCTYPE html><html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>",
       "unable to parse feed: no feed root element (found <html>)"},
      {"", "unable to parse feed: empty document"},
      {" \n ", "unable to parse feed: empty document"},
      {"Not Found", "unable to parse feed: no root element"},
      {R"(<rss><channel><title a="1>A</title></channel></rss>)",
       "unable to parse feed: Error parsing start element tag at offset 61"},
      // Cut inside an attribute value: the items before it are no feed of
      // their own; a document that cannot be read whole is an error.
      {"<rss><channel><item><title>A</title></item><item><title>T<m u=\"<c>M</c></item\uFFFD\uFFFD></rss>",
       "unable to parse feed: Error parsing start element tag at offset 103"},
      {R"({"version":"https://example.com/v9","items":[]})",
       "unable to parse feed: unsupported JSON Feed version"},
      {R"({"version":"https://jsonfeed.org/version/1"})",
       "unable to parse feed: JSON Feed has no items array"},
      {"{oops", "unable to parse feed: invalid JSON"},
  };
  for (const auto& c : cases) {
    auto feed = parse_feed(c.doc);
    // The check is fatal because an accepted document has no error to read; the remaining cases
    // are then not run.
    ASSERT_FALSE(feed.ok()) << c.doc;
    EXPECT_EQ(feed.error(), c.error) << c.doc;
  }
}

}  // namespace
}  // namespace kolvex::parser

namespace kolvex::parser {
namespace {

// This block reopens the same unnamed namespace, which is why parse_ok is still visible. The base
// ends in /feeds/rss.xml, so "../img/a.jpg" climbs out of /feeds/ to /img/a.jpg, while "/post/1"
// starts at the host.
TEST(FeedFormat, RelativeAddressesUseTheFeedAddress) {
  const char* doc = R"(<rss xmlns:media="http://search.yahoo.com/mrss/"><channel><item>
    <link>/post/1</link><media:content url="../img/a.jpg" type="image/jpeg"/>
    <media:content url="HTTPS://CDN.example.com:443/b.jpg"/><media:thumbnail url="/t.jpg"/></item></channel></rss>)";
  ParsedFeed with_base = parse_ok(doc, "https://news.example.org/feeds/rss.xml");
  const ParsedEntry& e = with_base.entries.at(0);
  EXPECT_EQ(e.links.at(0).href, "https://news.example.org/post/1");
  ASSERT_EQ(e.media.at(0).content.size(), 2u);
  EXPECT_EQ(e.media[0].content[0].url, "https://news.example.org/img/a.jpg");
  // Normalising lowers the case of scheme and host and drops 443, the default port of https.
  EXPECT_EQ(e.media[0].content[1].url, "https://cdn.example.com/b.jpg");  // normalised
  EXPECT_EQ(e.media[0].thumbnails, std::vector<std::string>{"/t.jpg"});   // as written

  ParsedFeed without = parse_ok(doc);
  EXPECT_EQ(without.entries.at(0).links.at(0).href, "/post/1");
  // Without a base the link keeps its relative text, but a media address that cannot be made
  // absolute has no value.
  EXPECT_FALSE(without.entries[0].media[0].content[0].url);
}

}  // namespace
}  // namespace kolvex::parser
