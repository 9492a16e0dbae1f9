/*
 * Checks how a parsed feed entry becomes the item the reader shows: its snippet, id, image, audio
 * enclosure, date and content, and then the category filter over finished items. The helpers are
 * tried alone with tables of input and expected output. MapEntry then runs the whole mapping and
 * compares its id with a direct generate_item_id call, so both must take the same link, title and
 * date text. Each test builds its own data, and non-ASCII text is written as UTF-8 bytes so that
 * characters and bytes can be told apart.
 */
#include "parser/mapping.hpp"

#include <gtest/gtest.h>

#include "parser/unicode.hpp"

namespace kolvex::parser {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Snippet, Cases) {
  // 39 groups of 5 make 195 and "abcde" fills the limit exactly. The last space is character 195,
  // so a cut there leaves 194: 38 whole groups and "abcd".
  const std::string two_hundred = repeat("abcd ", 39) + "abcde";  // 200 characters
  struct Case {
    std::string text;
    std::string snippet;
  };
  // A tag goes without leaving a space, entities stay as written, a lone > is dropped, and an
  // unclosed < swallows the rest. NBSP and the ideographic space fold like ASCII white space,
  // while the control character 0x01 is kept.
  const Case cases[] = {
      {"<p>Hello</p>&nbsp;<b>World</b>", "Hello&nbsp;World"},
      {"a > b", "a b"},
      {"  one\t\n two\xC2\xA0three\xE3\x80\x80 four ", "one two three four"},
      {"keep <unclosed tag and the rest", "keep"},
      {two_hundred, two_hundred},
      {two_hundred + "x", repeat("abcd ", 38) + "abcd..."},  // 201: cut at the last space
      {repeat("w", 250), repeat("w", 200) + "..."},
      {repeat("\xC3\xA9", 200), repeat("\xC3\xA9", 200)},  // characters, not bytes
      {repeat("\xC3\xA9", 199) + "ab", repeat("\xC3\xA9", 199) + "a..."},
      {two_hundred + " x", repeat("abcd ", 38) + "abcd..."},  // the space is the 201st
      {"<a <b> c>d", "cd"},
      {"a\x01<br/>b",
       "a\x01"
       "b"},
      {"", ""},
  };
  // The limit does not count the dots: 250 w's come out as 200 plus three, 203 characters.
  for (const auto& c : cases) EXPECT_EQ(create_snippet(c.text, 200), c.snippet) << c.text;
}

TEST(ItemId, KnownVectors) {
  EXPECT_EQ(generate_item_id("a", "b", "c"), "ef09e0f4895a251d");
  EXPECT_EQ(generate_item_id("", "", ""), "30406ea523c53def");
  // This id has 15 digits and the two above have 16, so the text is not padded to a fixed width.
  EXPECT_EQ(generate_item_id("https://example.com/a", "Title", "2024-01-01T00:00:00+00:00"),
            "e262d376db89fdb");
}

TEST(ImageFromHtml, Cases) {
  struct Case {
    std::string html;
    std::optional<std::string> image;
  };
  const std::string pad(198, 'x');
  // The data- attributes win over src, and a data: address is passed over for the next attribute.
  // A bare address in the text counts only after an img tag has been found; it ends at a quote or
  // white space, and its entities stay undecoded.
  const Case cases[] = {
      {R"(<img src="data:image/png;base64,AA" data-src="https://a/x.jpg">)", "https://a/x.jpg"},
      {R"(<img data-lazy-src="/lazy.jpg" src="https://a/s.jpg">)", "/lazy.jpg"},
      {R"(<img src='https://a/single.jpg'>)", "https://a/single.jpg"},
      // src matches the tail of data-src first and is rejected again.
      {R"(<img data-src="data:x" src="https://a/y.png">)", "https://a/y.png"},
      {R"(<img src="/rel.png"> text)", "/rel.png"},
      {R"(no tag https://a/x.jpg)", std::nullopt},
      {R"(<img alt="x"> http://a/p.jpg and https://a/q.jpg?w=1 more)", "http://a/p.jpg"},
      {R"(<img alt="x"> https://a/q.png?w=1&amp;h=2"rest)", "https://a/q.png?w=1&amp;h=2"},
      {"<img alt=\"x\"> https://a/n\xC2\xA0.png", "https://a/n"},  // NBSP is white space
      {"<img alt=\"x\"> https://a/b.gif", "https://a/b.gif"},
      {"<img alt=\"x\">", std::nullopt},
      {"<img alt=\"x\"", std::nullopt},
      // The window starts inside the two-byte character and moves to its end.
      {"<img alt=\"x\">https://\xC3\xA9" + pad + ".jpg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_image_from_html(c.html), c.image) << c.html;
}

// In the calls below the outer braces are the vector, the next a MediaObject, and the inner two
// its content items and its thumbnails.
ParsedEntry entry_with_media(std::vector<MediaObject> media) {
  ParsedEntry e;
  e.media = std::move(media);
  return e;
}

TEST(MediaImage, Rules) {
  // Each item isolates one rule: png qualifies by type alone, video_jpg by its address despite its
  // type, gif by neither, and caps shows that the type is compared with case.
  MediaContent png{"https://a/noext", "image/png", std::nullopt};
  MediaContent video_jpg{"https://a/x.jpg?w=1", "video/mp4", std::nullopt};
  MediaContent audio{"https://a/e.mp3", "audio/mpeg", 7};
  MediaContent gif{"https://a/x.gif", std::nullopt, std::nullopt};
  MediaContent caps{"https://a/noext", "IMAGE/PNG", std::nullopt};
  EXPECT_EQ(extract_image_url(entry_with_media({{{png}, {}}})), "https://a/noext");
  EXPECT_EQ(extract_image_url(entry_with_media({{{video_jpg}, {}}})), "https://a/x.jpg?w=1");
  EXPECT_EQ(extract_image_url(entry_with_media({{{audio}, {"thumb.jpg"}}})), "thumb.jpg");
  EXPECT_EQ(extract_image_url(entry_with_media({{{gif}, {}}})), std::nullopt);
  EXPECT_EQ(extract_image_url(entry_with_media({{{caps}, {}}})), std::nullopt);
  // The second media object is looked at when the first yields no image.
  EXPECT_EQ(extract_image_url(entry_with_media({{{audio}, {}}, {{}, {"second.png"}}})), "second.png");

  auto enclosure = extract_audio_enclosure(entry_with_media({{{audio}, {"thumb.jpg"}}}));
  ASSERT_TRUE(enclosure);
  EXPECT_EQ(to_json_text(*enclosure), R"({"url":"https://a/e.mp3","type":"audio/mpeg","length":7})");
}

TEST(AudioEnclosure, Types) {
  struct Case {
    const char* mime;
    std::optional<std::string> type;
  };
  // Accepted types may carry a tail, which the result keeps in lower case. Starting with audio/ is
  // not enough: audio/x-mpegurl and audio/m4a are refused.
  const Case cases[] = {
      {"AUDIO/MPEG", "audio/mpeg"},
      {"audio/mpeg3", "audio/mpeg3"},
      {"audio/mp4a-latm", "audio/mp4a-latm"},
      {"audio/wave", "audio/wave"},
      {"audio/ogg; codecs=opus", "audio/ogg; codecs=opus"},
      {"audio/x-mpegurl", std::nullopt},
      {"audio/m4a", std::nullopt},
      {"video/mp4", std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = extract_audio_enclosure(
        entry_with_media({{{MediaContent{"https://a/f", c.mime, std::nullopt}}, {}}}));
    EXPECT_EQ(e ? std::optional<std::string>(e->type) : std::nullopt, c.type) << c.mime;
  }

  ParsedEntry links;
  // The rel is compared with case, so the first link is skipped and length 2 shows that the second
  // one answered.
  links.links = {{"https://a/cap", "Enclosure", "audio/mpeg", 1},
                 {"https://a/ok", "enclosure", "audio/MPEG", 2}};
  auto e = extract_audio_enclosure(links);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->url, "https://a/ok");
  EXPECT_EQ(e->type, "audio/mpeg");
  EXPECT_EQ(e->length, 2u);

  // Media content items come before any link.
  links.media = {{{MediaContent{"https://a/media.ogg", "audio/ogg", std::nullopt}}, {}}};
  EXPECT_EQ(extract_audio_enclosure(links)->url, "https://a/media.ogg");
}

TEST(MapEntry, Fields) {
  FeedSource source{"S", "https://s/feed", "music", std::nullopt, std::nullopt};
  // Far from the entry's own dates, so a fallback to the current time shows at once.
  const Instant now = *parse_rfc3339("2030-01-01T00:00:00Z");
  ParsedEntry e;
  e.title = "T";
  e.links = {{"https://x/self", "self", std::nullopt, std::nullopt}, {"https://x/alt", std::nullopt, {}, {}}};
  e.updated = *parse_rfc3339("2024-05-01T10:30:00.5Z");
  e.summary = "<p>Sum <img src=\"https://x/i.jpg\"></p>";
  e.authors = {"A", "B"};
  e.categories = {"c1"};
  FeedItem item = map_entry(e, source, now);
  EXPECT_EQ(item.link, "https://x/self");
  EXPECT_EQ(item.pubDate, "2024-05-01T10:30:00.500+00:00");
  EXPECT_EQ(item.content, *e.summary);
  EXPECT_EQ(item.contentSnippet, "Sum");
  EXPECT_EQ(item.id, generate_item_id("https://x/self", "T", "2024-05-01T10:30:00.500+00:00"));
  EXPECT_EQ(item.imageUrl, "https://x/i.jpg");
  EXPECT_EQ(item.author, "A");
  EXPECT_FALSE(item.imageExtraction);
  EXPECT_EQ(item.categories, std::vector<std::string>{"c1"});

  // Once set, the published date replaces the updated one and the body replaces the summary.
  e.published = *parse_rfc3339("2024-04-01T00:00:00Z");
  e.content_body = "body";
  EXPECT_EQ(map_entry(e, source, now).pubDate, "2024-04-01T00:00:00+00:00");
  EXPECT_EQ(map_entry(e, source, now).content, "body");

  ParsedEntry bare;
  FeedItem undated = map_entry(bare, source, now);
  EXPECT_EQ(undated.pubDate, "2030-01-01T00:00:00+00:00");
  EXPECT_EQ(to_json_text(undated).find("author"), std::string::npos);

  // og-only sources never look into the HTML.
  source.imageExtraction = ImageExtraction::OgOnly;
  FeedItem og = map_entry(e, source, now);
  EXPECT_FALSE(og.imageUrl);
  EXPECT_EQ(og.imageExtraction, ImageExtraction::OgOnly);
}

TEST(CategoryFilter, FullLowerCase) {
  auto item = [](std::vector<std::string> categories) {
    FeedItem i;
    // The title copies the first category, so it has to be read before the vector is moved away.
    i.title = categories.empty() ? "none" : categories.front();
    i.categories = std::move(categories);
    return i;
  };
  // The last category begins with U+0130, whose full lower case is two code points, i and U+0307.
  // A one-to-one mapping would miss the filter's spelling.
  std::vector<FeedItem> items = {item({"MUSIC", "Live"}), item({}), item({"Film"}), item({"\xC4\xB0ndie"})};
  auto kept = apply_category_filter(items, std::vector<std::string>{"Music", "i\xCC\x87ndie"});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].title, "MUSIC");
  EXPECT_EQ(kept[1].title, "\xC4\xB0ndie");
  EXPECT_EQ(apply_category_filter(items, std::vector<std::string>{}).size(), 4u);
  EXPECT_EQ(apply_category_filter(items, std::nullopt).size(), 4u);
  // The last sigma of each word becomes the final form, CF 82.
  EXPECT_EQ(full_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
}

}  // namespace
}  // namespace kolvex::parser
