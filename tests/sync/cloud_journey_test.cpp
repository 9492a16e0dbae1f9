// Two machines, one account: sign in on both, edit on each, sign out and
// edit offline on one, sign in again, sync both. Both stores and the backend
// end equal, with every edit and deletion kept.
#include "sync/cloud_fixture.hpp"

namespace kolvex::testing {
namespace {

class CloudJourney : public CloudSyncTest {
 protected:
  std::string name_of(TestStore& s, const std::string& table, const std::string& id) {
    return s.text("SELECT name FROM " + table + " WHERE id = '" + id + "' AND user_id = '" + user + "'");
  }
};

TEST_F(CloudJourney, TwoMachinesOneAccountNothingLost) {
  TestStore& a = store;
  TestStore b;
  const std::string prefix = user_prefix(user);

  // A had records before its first sign-in; B starts empty.
  for (auto& [table, row] : sample_records("local-user", "a")) write_as(a, table, row, "local-user");
  sign_in(a);
  sign_in(b);
  const std::string board = prefix + "-b-a", phrase = prefix + "-mp-a";
  const std::string read = generate_hex_uuid(user, "reada");  // read marks get ids of hex digits
  ASSERT_EQ(name_of(b, "boards", board), "Board a");

  // Each machine edits while signed in.
  write_as(a, "boards", {{"id", board}, {"name", "Renamed on A"}}, user);
  write_as(b, "custom_feeds",
           {{"id", "feed-b"}, {"name", "From B"}, {"url", "https://e.org/b"}, {"category", "tv"}}, user);
  remove_as(b, "muted_phrases", phrase, user);
  sync_on(a);
  sync_on(b);
  sync_on(a);
  ASSERT_EQ(name_of(a, "custom_feeds", "feed-b"), "From B");

  // A signs out and, offline, edits records of the account and makes new ones.
  sign_out(a);
  tenant.set_down(true);
  write_as(a, "boards", {{"id", board}, {"name", "Renamed offline"}}, "local-user");
  write_as(
      a, "custom_feeds",
      {{"id", "feed-b"}, {"name", "B's feed, edited on A"}, {"url", "https://e.org/b"}, {"category", "tv"}},
      "local-user");
  remove_as(a, "read_items", read, "local-user");
  write_as(a, "boards", {{"id", "new"}, {"name", "Made offline"}}, "local-user");
  tenant.set_down(false);

  // Meanwhile B keeps working.
  write_as(b, "muted_sources", {{"id", "ms-b"}, {"source_name", "Loud"}, {"category", "music"}}, user);
  sync_on(b);

  sign_in(a);
  sync_on(b);
  sync_on(a);

  EXPECT_EQ(remote("boards", board)["name"], "Renamed offline");
  EXPECT_EQ(remote("custom_feeds", "feed-b")["name"], "B's feed, edited on A");
  EXPECT_FALSE(remote("read_items", read)["deleted_at"].get<std::string>().empty());
  EXPECT_FALSE(remote("muted_phrases", phrase)["deleted_at"].get<std::string>().empty());
  EXPECT_EQ(remote("boards", prefix + "-new")["name"], "Made offline");
  EXPECT_EQ(remote("muted_sources", "ms-b")["source_name"], "Loud");
  for (TestStore* s : {&a, &b}) {
    EXPECT_EQ(name_of(*s, "boards", board), "Renamed offline");
    expect_converged(*s);
  }
}

}  // namespace
}  // namespace kolvex::testing
