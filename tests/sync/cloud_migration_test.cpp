// Moves between "local-user" and a signed-in user, with the backend.
#include "support/log.hpp"
#include "sync/cloud_fixture.hpp"

namespace kolvex::testing {
namespace {

class CloudMigration : public CloudSyncTest {
 protected:
  void write_local(const std::string& table, const Json& data) { write_as(store, table, data, "local-user"); }
};

TEST_F(CloudMigration, SignInCopiesSyncsAndCleansUp) {
  for (auto& [table, row] : sample_records("local-user", "x")) write_local(table, row);
  write_local("boards", {{"id", "read-later"}, {"name", "Read Later"}, {"is_default", true}});
  write_local("board_items",
              {{"id", "saved"}, {"board_id", "read-later"}, {"item_id", "it9"}, {"item_data", {{"t", 1}}}});

  auto migrated = migrate_local_user(db(), user);
  ASSERT_TRUE(migrated.ok()) << migrated.error();
  // Copies under new ids, and the read-later board, which keeps its id, moved
  // to the user in place.
  EXPECT_EQ(*migrated, 9u);
  const std::string prefix = user_prefix(user);
  EXPECT_EQ(store.text("SELECT board_id FROM board_items WHERE id = '" + prefix + "-i-x'"), prefix + "-b-x");
  EXPECT_EQ(store.text("SELECT board_id FROM board_items WHERE id = '" + prefix + "-saved'"), "read-later");

  SyncReport r = sync();
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(r.pushed, 9u);
  auto cleaned = cleanup_migrated_local_user(db());
  ASSERT_TRUE(cleaned.ok());
  EXPECT_EQ(*cleaned, 8u);
  // Items saved to the read-later board survive the removal of local-user's board.
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM board_items WHERE user_id = '" + user + "'"), "2");
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM sync_queue"), "0");
  expect_converged(store);
  // The copies' structured values arrive as values.
  for (auto& row : tenant.rows("source_filters", user)) EXPECT_EQ(row["sources"], Json::array({"A", "B"}));
}

TEST_F(CloudMigration, CleanUpAfterAFailedSyncLosesNothing) {
  for (auto& [table, row] : sample_records("local-user", "y")) write_local(table, row);
  ASSERT_TRUE(migrate_local_user(db(), user).ok());
  tenant.set_down(true);
  SyncReport failed = sync();
  EXPECT_EQ(failed.pushed, 0u);
  ASSERT_TRUE(cleanup_migrated_local_user(db()).ok());
  // The signed-in user's copies keep their queue entries through the clean-up.
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM sync_queue"), "7");
  tenant.set_down(false);
  EXPECT_EQ(sync().pushed, 7u);
  expect_converged(store);
}

// The record writer carries a local-user write made before the clean-up to the
// account; an edit that reached the row another way (a repair by hand, an older
// program on the same file) is not in the copy, so the clean-up keeps it.
TEST_F(CloudMigration, CleanUpKeepsCarriedRowsEditedAfterTheirCopy) {
  for (auto& [table, row] : sample_records("local-user", "e")) write_local(table, row);
  ASSERT_TRUE(migrate_local_user(db(), user).ok());
  store.exec("UPDATE boards SET name = 'Renamed after the copy' WHERE id = 'b-e' AND user_id = 'local-user'");
  sync();

  auto cleaned = cleanup_migrated_local_user(db());
  ASSERT_TRUE(cleaned.ok()) << cleaned.error();
  EXPECT_EQ(*cleaned, 6u);
  EXPECT_EQ(store.texts("SELECT name FROM boards WHERE user_id = 'local-user'"),
            std::vector<std::string>{"Renamed after the copy"});
  EXPECT_EQ(remote("boards", user_prefix(user) + "-b-e")["name"], "Board e");
}

TEST_F(CloudMigration, SignOutMovesCloudAndLocalRowsToLocalUser) {
  for (auto& [table, row] : sample_records(user, "c")) write(table, row);
  sync();
  // Rows only the cloud has, a row only this machine has, and an edit not pushed yet.
  tenant.seed("custom_feeds",
              Json::array({{{"user_id", user}, {"id", "cloud-only"}, {"url", "https://e.org/c"}}}));
  tenant.seed("boards", Json::array({{{"user_id", user},
                                      {"id", "gone"},
                                      {"name", "Gone"},
                                      {"deleted_at", "2025-01-01T00:00:00+00:00"}}}));
  write("muted_phrases", {{"id", "local-only"}, {"user_id", user}, {"phrase", "p"}, {"category", "tv"}});
  write("boards", {{"id", "b-c"}, {"user_id", user}, {"name", "Edited offline"}, {"is_default", false}});
  std::string other = tenant.new_user();
  write("boards", {{"id", "theirs"}, {"user_id", other}, {"name", "T"}}, other);

  log::CaptureSink logs;
  auto moved = migrate_cloud_to_local_user(db(), *http, user, token);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, 9u);  // 7 cloud rows written; the edited board and the local-only row moved
  EXPECT_FALSE(logs.contains(token));
  EXPECT_EQ(store.text("SELECT name FROM boards WHERE id = 'b-c'"), "Edited offline");
  EXPECT_EQ(store.text("SELECT user_id FROM custom_feeds WHERE id = 'cloud-only'"), "local-user");
  EXPECT_EQ(store.text("SELECT user_id FROM muted_phrases WHERE id = 'local-only'"), "local-user");
  EXPECT_EQ(store.texts("SELECT id FROM boards WHERE id = 'gone'").size(), 0u);
  EXPECT_EQ(store.text("SELECT COUNT(*) FROM boards WHERE user_id = '" + user + "'"), "0");
  EXPECT_EQ(store.text("SELECT DISTINCT sync_status FROM board_items"), "pending");
  // Only the signed-out user's entries went; the other account keeps its own.
  EXPECT_EQ(store.texts("SELECT record_id FROM sync_queue"), std::vector<std::string>{"theirs"});

  auto again = migrate_cloud_to_local_user(db(), *http, user, token);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u);
}

TEST_F(CloudMigration, SignOutWithAFailingTableStillMovesItsLocalRows) {
  for (auto& [table, row] : sample_records(user, "d")) write(table, row);
  sync();
  tenant.add_rule({{"method", "GET"}, {"table", "read_items"}, {"status", 503}});
  auto moved = migrate_cloud_to_local_user(db(), *http, user, token);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, 7u);
  EXPECT_EQ(store.text("SELECT user_id FROM read_items"), "local-user");
}

}  // namespace
}  // namespace kolvex::testing
