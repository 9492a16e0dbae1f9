#include "parser/grouping.hpp"

#include <gtest/gtest.h>

namespace kolvex::parser {
namespace {

FeedItem item(std::string id, std::string title) {
  FeedItem i;
  i.id = std::move(id);
  i.title = std::move(title);
  return i;
}

std::string shape(const std::vector<FeedItem>& groups) {
  std::string out;
  for (const auto& g : groups) {
    out += g.id;
    if (g.similarItems) {
      out += "[";
      for (const auto& m : *g.similarItems) out += m.id;
      out += "]";
    }
    out += " ";
  }
  return out;
}

TEST(NormalizeTitle, Keys) {
  struct Case {
    const char* title;
    const char* key;
  };
  const Case cases[] = {
      {"Taylor Swift\xE2\x80\x99s New Album: \xE2\x80\x9C"
       "1989 (Taylor\xE2\x80\x99s Version)\xE2\x80\x9D \xE2\x80\x94 Review!",
       "taylorswiftsnewalbum1989taylorsversionreview"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"\xE2\x85\xAB Live", "\xE2\x85\xBBlive"},  // Ⅻ is a letter number, lower-cased to ⅻ
      {"Cafe\xCC\x81", "cafe"},                   // the combining mark is dropped
      {"!!! ???", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_title(c.title), c.key) << c.title;
}

TEST(GroupSimilarItems, Rules) {
  const std::string k21 = "abcdefghijklmnopqrstu";  // 21 bytes
  const std::string k20 = "abcdefghijklmnopqrst";   // 20 bytes
  std::vector<FeedItem> items = {
      item("1", "Big News: The Band!"),
      item("2", "big news the band"),  // same key
      item("3", k21),
      item("4", k21 + " and nine more"),  // contains the 21-byte key
      item("1", "Big News: The Band!"),   // duplicate id: dropped everywhere
      item("5", k20),
      item("6", k20 + " extra"),  // 20-byte key: only equal keys group
      item("7", "..."),
      item("8", "?!"),  // empty keys group together
  };
  EXPECT_EQ(shape(group_similar_items(items)), "1[2] 3[4] 5 6 7[8] ");
}

TEST(GroupSimilarItems, NoTransitivityAndNewestRepresents) {
  // B contains A and C contains B, but A is not in C.
  const std::string a = "the quick brown fox jumps";
  std::vector<FeedItem> items = {item("B", a + " over"), item("A", a),
                                 item("C", "the very long " + a + " over it")};
  EXPECT_EQ(shape(group_similar_items(items)), "B[AC] ");
  std::vector<FeedItem> other = {item("A", a), item("C", "zzzzzzzzzzzzzzzzzzzzzzz " + a + " over"),
                                 item("B", a + " over")};
  EXPECT_EQ(shape(group_similar_items(other)), "A[CB] ");
  std::vector<FeedItem> chain = {item("A", "aaaaaaaaaaaaaaaaaaaaaaaa bbbbb"),
                                 item("B", "aaaaaaaaaaaaaaaaaaaaaaaa bbbbb ccccccccccccccccccccccccc"),
                                 item("C", "ccccccccccccccccccccccccc")};
  // A~B and B~C, but C is not similar to A: it leads its own group.
  EXPECT_EQ(shape(group_similar_items(chain)), "A[B] C ");
}

}  // namespace
}  // namespace kolvex::parser
