/*
 * Pins the JSON shape of the feed types in both directions: what to_json_text writes for items,
 * enclosures and response envelopes, and what ArgDecoder accepts or refuses for a FeedSource
 * argument. The encoding tests compare whole strings, so key order and the choice between a
 * missing key and null are part of the contract. The decoding tests go from accepted forms to
 * exact error texts, and the last one goes through Args, which adds the argument's name.
 */
#include <gtest/gtest.h>

#include "lib/command.hpp"
#include "parser/types.hpp"

namespace kolvex::parser {
namespace {

// Sets four of the eight keys that are written regardless; the title, link, content and snippet
// stay empty and still appear.
FeedItem minimal_item() {
  FeedItem item;
  item.id = "ef09e0f4895a251d";
  item.pubDate = "2024-05-01T10:30:00+00:00";
  item.source = "S";
  item.sourceCategory = "music";
  return item;
}

TEST(FeedJson, MinimalItemHasExactlyEightKeys) {
  EXPECT_EQ(to_json_text(minimal_item()),
            R"({"id":"ef09e0f4895a251d","title":"","link":"","pubDate":"2024-05-01T10:30:00+00:00",)"
            R"("content":"","contentSnippet":"","source":"S","sourceCategory":"music"})");
}

TEST(FeedJson, OptionalFieldsInDeclarationOrder) {
  // The fields are assigned in another order than they are written, so the expected order comes
  // from the type and not from this test.
  FeedItem item = minimal_item();
  item.title = "Caf\xC3\xA9 \"live\"\n";
  item.categories = {"Rock"};
  item.enclosure = FeedEnclosure{"https://a/x.mp3", "audio/mpeg", std::nullopt};
  item.author = "Ann";
  item.imageExtraction = ImageExtraction::OgOnly;
  item.imageUrl = "https://a/x.jpg";
  // An optional holding an empty list is written as [], while an unset one leaves no key.
  item.similarItems = std::vector<FeedItem>{};
  EXPECT_EQ(to_json_text(item),
            R"({"id":"ef09e0f4895a251d","title":"Café \"live\"\n","link":"","pubDate":"2024-05-01T10:30:00+00:00",)"
            R"("content":"","contentSnippet":"","source":"S","sourceCategory":"music","imageUrl":"https://a/x.jpg",)"
            R"("imageExtraction":"og-only","author":"Ann","enclosure":{"url":"https://a/x.mp3","type":"audio/mpeg"},)"
            R"("similarItems":[],"categories":["Rock"]})");

  FeedEnclosure sized{"u", "audio/ogg", 42};
  EXPECT_EQ(to_json_text(sized), R"({"url":"u","type":"audio/ogg","length":42})");
}

// Unlike an item, which drops its unset fields, the envelope keeps both data and error and writes
// null for the one that does not apply.
TEST(FeedJson, ResponseEnvelopeWritesNulls) {
  EXPECT_EQ(to_json_text(FeedResponse::failed("Timeout after 5s")),
            R"({"success":false,"data":null,"error":"Timeout after 5s"})");

  FeedData data;
  data.category = "tv";
  data.fetchedAt = "2024-05-01T10:30:00+00:00";
  data.pagination.limit = 20;
  EXPECT_EQ(to_json_text(FeedResponse::ok(data)),
            R"({"success":true,"data":{"category":"tv","items":[],"sources":[],"fetchedAt":"2024-05-01T10:30:00+00:00",)"
            R"("stats":{"totalItems":0,"totalGroups":0,"sources":0},)"
            R"("pagination":{"offset":0,"limit":20,"hasMore":false,"total":0},"pendingCount":0},"error":null})");
}

TEST(FeedSourceDecoding, AcceptedForms) {
  // Unknown keys such as user_id are ignored, and a null categoryFilter reads as absent.
  auto record = ArgDecoder<FeedSource>::decode(Json::parse(
      R"({"id":"7","user_id":"u","created_at":"x","name":"N","url":"https://f","category":"music",)"
      R"("categoryFilter":null})"));
  ASSERT_TRUE(record.ok()) << record.error();
  EXPECT_EQ(record->name, "N");
  EXPECT_EQ(record->url, "https://f");
  EXPECT_EQ(record->category, "music");
  EXPECT_FALSE(record->imageExtraction);
  EXPECT_FALSE(record->categoryFilter);

  // A one-key map with a null value names the variant just as the plain string does. The empty
  // filter list stays a set value, distinct from no filter.
  auto full = ArgDecoder<FeedSource>::decode(Json::parse(
      R"({"name":"N","url":"u","category":"c","imageExtraction":{"og-only":null},"categoryFilter":[]})"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->imageExtraction, ImageExtraction::OgOnly);
  ASSERT_TRUE(full->categoryFilter);
  EXPECT_TRUE(full->categoryFilter->empty());

  // The array form goes by position, and its last two places may be left off.
  auto array3 = ArgDecoder<FeedSource>::decode(Json::parse(R"(["N","u","c"])"));
  ASSERT_TRUE(array3.ok());
  EXPECT_FALSE(array3->imageExtraction);
  EXPECT_FALSE(array3->categoryFilter);

  auto array5 = ArgDecoder<FeedSource>::decode(Json::parse(R"(["N","u","c","rss",["Music"]])"));
  ASSERT_TRUE(array5.ok());
  EXPECT_EQ(array5->imageExtraction, ImageExtraction::Rss);
  EXPECT_EQ(*array5->categoryFilter, std::vector<std::string>{"Music"});
}

TEST(FeedSourceDecoding, Errors) {
  struct Case {
    const char* json;
    const char* error;
  };
  // A wrong type is reported before a missing field: {"name":5} also lacks url, yet the type error
  // wins. With nothing given, the first missing field is named. Variant names are matched by exact
  // spelling, and an array of two is too short while one of six is too long even with nulls in the
  // optional places.
  const Case cases[] = {
      {R"({"name":5,"url":"u","category":"c"})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"N"})", "missing field `url`"},
      {R"({})", "missing field `name`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"N","url":"u","category":"c","imageExtraction":"OG-ONLY"})",
       "unknown variant `OG-ONLY`, expected `rss` or `og-only`"},
      {R"({"name":"N","url":"u","category":"c","imageExtraction":"og_only"})",
       "unknown variant `og_only`, expected `rss` or `og-only`"},
      {R"({"name":"N","url":"u","category":"c","imageExtraction":1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"name":"N","url":"u","category":"c","categoryFilter":"Music"})",
       "invalid type: string \"Music\", expected a sequence"},
      {R"({"name":"N","url":"u","category":"c","categoryFilter":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"(["N","u"])", "invalid length 2, expected struct FeedSource with 5 elements"},
      {R"(["N","u","c",null,null,"x"])", "invalid length 6, expected fewer elements in array"},
      {R"("N")", "invalid type: string \"N\", expected struct FeedSource"},
      {R"(null)", "invalid type: null, expected struct FeedSource"},
  };
  for (const auto& c : cases) {
    auto decoded = ArgDecoder<FeedSource>::decode(Json::parse(c.json));
    // Must stop here on success, since error() is read next.
    ASSERT_FALSE(decoded.ok()) << c.json;
    EXPECT_EQ(decoded.error(), c.error) << c.json;
  }
}

TEST(FeedSourceDecoding, RejectionNamesTheArgument) {
  Args args("fetch_custom_feed", Json::parse(R"({"feed":["N"]})"));
  auto feed = args.required<FeedSource>("feed");
  ASSERT_FALSE(feed.ok());
  // Looks for parts of the message, so the wording around them may change.
  EXPECT_NE(feed.error().find("`feed`"), std::string::npos);
  EXPECT_NE(feed.error().find("struct FeedSource with 5 elements"), std::string::npos);
}

}  // namespace
}  // namespace kolvex::parser
