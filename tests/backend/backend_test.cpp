// The test backend itself: the protocol subset, row-level security and the
// fault switches that the cloud tests rely on.
#include <gtest/gtest.h>
#include <httplib.h>

#include "support/test_backend.hpp"

namespace kolvex::testing {
namespace {

using json = nlohmann::json;

struct Answer {
  int status = 0;  // 0: no complete answer
  std::string body;
};

// The fixture's base supplies a tenant, a user of that tenant and a token for the user. Every test
// works inside its own tenant, so rules, row limits and outages set here do not reach other tests.
class CloudBackend : public ::testing::Test, protected TenantUser {
 protected:
  // Sends one request and reduces the result to status and body. An empty token leaves out
  // Authorization, so the gateway falls back to the anon key. The body matters only for POST,
  // which is also what an unknown method name turns into.
  Answer call(const std::string& method, const std::string& path, const std::string& token,
              const std::string& body = "", bool with_key = true, bool merge = true) {
    httplib::Client c("127.0.0.1", tenant.backend().state().http_port);
    c.set_read_timeout(10);
    httplib::Headers h;
    if (with_key) h.emplace("apikey", tenant.backend().anon_key());
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    if (merge) h.emplace("Prefer", "resolution=merge-duplicates");
    std::string url = "/t/" + tenant.name() + "/rest/v1/" + path;
    auto send = [&] {
      if (method == "GET") return c.Get(url.c_str(), h);
      if (method == "HEAD") return c.Head(url.c_str(), h);
      if (method == "DELETE") return c.Delete(url.c_str(), h);
      return c.Post(url.c_str(), h, body, "application/json");
    };
    auto r = send();
    // A connection cut in mid-answer ends here as status 0, which is what the drop and outage
    // checks look for.
    if (!r) return {};
    return {r->status, r->body};
  }
};

TEST_F(CloudBackend, MergeDuplicatesUpdatesOnlyPostedColumns) {
  json first{{"id", "b1"}, {"user_id", user}, {"name", "Music"}, {"position", 2}, {"is_default", 0}};
  EXPECT_EQ(call("POST", "boards", token, first.dump()).status, 201);
  // The second body leaves out position and is_default. The gateway updates just the columns it
  // finds in the body, so 2 and false must survive from the first insert.
  EXPECT_EQ(call("POST", "boards", token, json{{"id", "b1"}, {"name", "Renamed"}}.dump()).status, 201);
  auto rows = json::parse(call("GET", "boards?user_id=eq." + user, token).body);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Renamed");
  EXPECT_EQ(rows[0]["position"], 2);
  EXPECT_EQ(rows[0]["is_default"], false);
  // Without the Prefer header a second insert of the key is a conflict.
  EXPECT_EQ(call("POST", "boards", token, first.dump(), true, false).status, 409);
}

TEST_F(CloudBackend, RowLevelSecurityKeepsUsersApart) {
  std::string other = tenant.new_user();
  std::string other_token = tenant.token(other);
  json board{{"id", "read-later"}, {"name", "Read Later"}, {"is_default", true}};
  EXPECT_EQ(call("POST", "boards", token, board.dump()).status, 201);
  EXPECT_EQ(call("POST", "boards", other_token, board.dump()).status, 201);  // same id, own row
  // Reading another user's rows is no error: the policy hides them and the answer is an empty
  // array.
  EXPECT_EQ(json::parse(call("GET", "boards?user_id=eq." + user, other_token).body), json::array());
  json forged{{"id", "x"}, {"user_id", user}, {"name", "forged"}};
  // Writing a row that names another user is refused outright, unlike reading, and a signed-in
  // caller gets 403 for it.
  EXPECT_EQ(call("POST", "boards", other_token, forged.dump()).status, 403);
  // The filter names only the id, which both users own. Row-level security must confine the delete
  // to the caller's row, as the two counts below confirm.
  EXPECT_EQ(call("DELETE", "boards?id=eq.read-later", other_token).status, 204);
  EXPECT_EQ(tenant.rows("boards", user).size(), 1u);
  EXPECT_EQ(tenant.rows("boards", other).size(), 0u);
}

// The cases differ in where they are stopped. The key and token faults fail before any SQL runs,
// while the anonymous one passes those checks with the anon key and is refused by the database,
// which maps to 401 for that role instead of 403.
TEST_F(CloudBackend, RefusesMissingOrBadCredentials) {
  struct Case {
    const char* what;
    std::string token;
    bool key;
    int status;
  } cases[] = {
      {"no apikey", token, false, 401},
      {"anonymous role", "", true, 401},
      {"expired token", tenant.backend().expired_token_for(user), true, 401},
      {"forged signature", token.substr(0, token.size() - 4) + "AAAA", true, 401},
      {"not a token", "abc", true, 401},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("GET", "boards?user_id=eq." + user, c.token, "", c.key).status, c.status) << c.what;
  // The root answers on the apikey alone, before any bearer check, so no token is needed for the
  // 200.
  EXPECT_EQ(call("HEAD", "", "", "", false).status, 401);
  EXPECT_EQ(call("HEAD", "", "", "", true).status, 200);
}

// The refusals come from different places: the unknown column colour is caught against the table's
// column list, while 2.5 for position, a user_id that is no uuid and the absent item_id are
// database errors mapped to 400. The board_items case names board b, so the case that creates it
// stays first.
TEST_F(CloudBackend, TypesAcceptWhatClientsSend) {
  struct Case {
    const char* table;
    json row;
    int status;
  } cases[] = {
      {"boards", {{"id", "b"}, {"is_default", 1}, {"deleted_at", ""}}, 201},
      {"boards", {{"id", "b2"}, {"position", 2.5}}, 400},
      {"boards", {{"id", "b3"}, {"user_id", "local-user"}}, 400},
      {"boards", {{"id", "b4"}, {"colour", "red"}}, 400},
      {"board_items", {{"id", "i"}, {"board_id", "b"}, {"item_data", {{"title", "t"}}}}, 201},
      {"source_filters", {{"id", "f"}, {"category", "music"}, {"sources", {"A", "B"}}}, 201},
      {"read_items", {{"id", "r"}}, 400},  // item_id is required
  };
  for (const auto& c : cases) EXPECT_EQ(call("POST", c.table, token, c.row.dump()).status, c.status) << c.row;
  // Index 0 is the row b, since the other three boards were refused. The 1 that was posted must
  // read back as a real boolean.
  EXPECT_EQ(tenant.rows("boards", user)[0]["is_default"], true);
  EXPECT_EQ(tenant.rows("source_filters", user)[0]["sources"], json::array({"A", "B"}));
}

TEST_F(CloudBackend, RowLimitCutsAnswersAndPagesReachTheRest) {
  json rows = json::array();
  // Ids run from r100 to r124. Starting at 100 keeps them equally long, so text order equals
  // numeric order and r120 is the row at offset 20.
  for (int i = 0; i < 25; ++i)
    rows.push_back(
        {{"user_id", user}, {"id", "r" + std::to_string(100 + i)}, {"item_id", std::to_string(i)}});
  tenant.seed("read_items", rows);
  tenant.set_max_rows(10);
  EXPECT_EQ(json::parse(call("GET", "read_items?user_id=eq." + user, token).body).size(), 10u);
  auto last = json::parse(
      call("GET", "read_items?user_id=eq." + user + "&order=id.asc&limit=10&offset=20", token).body);
  // 25 rows less an offset of 20 leaves 5, below both the limit and the row cap of 10.
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(last[0]["id"], "r120");
}

TEST_F(CloudBackend, FaultRulesApplyPerTenant) {
  // The first rule has no action and so answers its status without writing. The second has no
  // times and fires on each POST of b2. The third cuts the connection.
  tenant.add_rule({{"method", "POST"}, {"table", "boards"}, {"id", "b1"}, {"status", 503}, {"times", 1}});
  tenant.add_rule({{"method", "POST"}, {"id", "b2"}, {"action", "commit_then_status"}, {"status", 500}});
  tenant.add_rule({{"method", "GET"}, {"table", "read_items"}, {"action", "drop"}});
  json b1{{"id", "b1"}}, b2{{"id", "b2"}};
  EXPECT_EQ(call("POST", "boards", token, b1.dump()).status, 503);
  EXPECT_EQ(call("POST", "boards", token, b1.dump()).status, 201);  // fired once only
  EXPECT_EQ(call("POST", "boards", token, b2.dump()).status, 500);
  // The first b1 never reached the table, the second did, and b2 was stored despite its 500.
  EXPECT_EQ(tenant.rows("boards", user).size(), 2u);  // b2 was written before the 500
  EXPECT_EQ(call("GET", "read_items?user_id=eq." + user, token).status, 0);

  BackendTenant neighbour(tenant.backend());
  std::string u2 = neighbour.new_user();
  // call() is tied to the fixture's tenant, so the neighbour needs a client and path of its own.
  // It sends no Prefer header, so the 201 also shows that b1 of another user is no conflict.
  httplib::Client c("127.0.0.1", tenant.backend().state().http_port);
  auto r =
      c.Post(("/t/" + neighbour.name() + "/rest/v1/boards").c_str(),
             {{"apikey", tenant.backend().anon_key()}, {"Authorization", "Bearer " + neighbour.token(u2)}},
             json{{"id", "b1"}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);

  tenant.set_down(true);
  EXPECT_EQ(call("POST", "boards", token, json{{"id", "b9"}}.dump()).status, 0);
  // The outage is tested before the apikey, hence 503 and not 401 for a probe without a key.
  EXPECT_EQ(call("HEAD", "", "", "", false).status, 503);
  tenant.set_down(false);
  // Entries are added as requests finish. The calls ran one after another, so the first entry is
  // the first POST.
  auto log = tenant.log()["requests"];
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["prefer"], "resolution=merge-duplicates");
}

}  // namespace
}  // namespace kolvex::testing
