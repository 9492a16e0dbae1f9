// Account moves driven through the command-line tool, as separate processes
// on one store: writes between the sign-in steps, and a sign-out killed
// part-way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/database.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace kolvex::testing {
namespace {

const std::string kTool = std::string(KOLVEX_BINARY_DIR) + "/kolvexctl";
const std::string kUser = "abcd1234-0000-4000-8000-000000000000";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// One command against the store in `data`; answers its printed result.
Json ctl(const TempDir& scratch, const std::string& data, const std::string& name, const Json& args) {
  const std::string out = scratch.file("out"), err = scratch.file("err");
  const std::string cmd = "timeout 120 " + quote(kTool) + " --data-dir " + quote(data) + " " + name + " " +
                          quote(dump_compact(args)) + " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
  const int status = std::system(cmd.c_str());
  std::ifstream in(WEXITSTATUS(status) == 0 ? out : err);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(WEXITSTATUS(status), 0) << name << ": " << text.str();
  return Json::parse(text.str(), nullptr, false);
}

// The first column of every row, read by a connection of its own.
std::vector<std::string> texts(const std::string& data, const std::string& sql) {
  auto db = Database::open(data + "/kolvex.db");
  EXPECT_TRUE(db.ok()) << db.error();
  auto lock = (*db)->lock();
  auto stmt = lock->conn().prepare(sql);
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  std::vector<std::string> out;
  for (auto row = stmt->step(); row && *row; row = stmt->step())
    out.emplace_back(stmt->column_type(0) == SqlType::Null ? "NULL" : stmt->column_text(0));
  return out;
}
std::string text(const std::string& data, const std::string& sql) {
  auto all = texts(data, sql);
  return all.empty() ? "" : all.front();
}

// A write as the page makes it: the record names its owner.
Json db_set(const std::string& table, Json data, const std::string& user) {
  data["user_id"] = user;
  return {{"table", table}, {"data", data}, {"userId", user}};
}

TEST(AccountMovesCli, SignInCleanUpKeepsWhatTheMoveDidNotCarry) {
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string prefix = "abcd1234";
  ctl(dir, data, "db_set", db_set("boards", {{"id", "b1"}, {"name", "Before"}}, "local-user"));
  // The account already filters this category; the signed-out filter is newer.
  ctl(dir, data, "db_set",
      db_set("source_filters", {{"id", "f-acct"}, {"category", "music"}, {"mode", "all"}}, kUser));
  ctl(dir, data, "db_set",
      db_set("source_filters",
             {{"id", "f-local"}, {"category", "music"}, {"mode", "only"}, {"sources", {"A"}}}, "local-user"));

  EXPECT_EQ(ctl(dir, data, "migrate_local_user", {{"userId", kUser}}), 1);
  ctl(dir, data, "db_set", db_set("boards", {{"id", "b2"}, {"name", "After"}}, "local-user"));
  EXPECT_EQ(ctl(dir, data, "cleanup_migrated_local_user", Json::object()), 1);

  EXPECT_EQ(texts(data, "SELECT id || ':' || user_id FROM boards ORDER BY id"),
            (std::vector<std::string>{prefix + "-b1:" + kUser, "b2:local-user"}));
  // The write after the move keeps its queue entry for the next sign-in.
  EXPECT_EQ(texts(data,
                  "SELECT record_id FROM sync_queue WHERE json_extract(payload, '$.user_id') = "
                  "'local-user' ORDER BY record_id"),
            (std::vector<std::string>{"b2", "f-local"}));
  EXPECT_EQ(text(data, "SELECT mode FROM source_filters WHERE id = 'f-local' AND user_id = 'local-user'"),
            "only");
  EXPECT_EQ(text(data, "SELECT mode FROM source_filters WHERE id = 'f-acct'"), "all");
}

// `kolvexctl serve` whose backend refuses every connection: a sign-out's
// fetches fail at once and its local phase moves every row.
struct Server {
  pid_t pid = 0;
  int port = 0;
  explicit Server(const std::string& data) {
    std::vector<std::string> args = {kTool,        "serve", "--data-dir", data,
                                     "--port",     "0",     "--rest-url", "http://127.0.0.1:1/rest/v1/",
                                     "--anon-key", "k"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const bool spawned = posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (spawned && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string lead = "listening on 127.0.0.1:";
    if (line.rfind(lead, 0) == 0) port = std::stoi(line.substr(lead.size()));
  }
  void kill_now() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
  }
  ~Server() { kill_now(); }
};

TEST(AccountMovesCli, SignOutKilledPartWayLeavesNoDuplicateAtTheNextSignIn) {
  TempDir dir;
  const std::string data = dir.file("data");
  constexpr int kBoards = 20000;
  {
    std::filesystem::create_directories(data);
    auto db = Database::open(data + "/kolvex.db");
    ASSERT_TRUE(db.ok()) << db.error();
    auto lock = (*db)->lock();
    ASSERT_TRUE(lock->conn().exec_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kBoards) +
        ") INSERT INTO boards (id, user_id, name, created_at, updated_at, sync_status) "
        "SELECT printf('%08x-0000-4000-8000-%012d', i, i), '" +
        kUser + "', 'Board ' || i, 't', 't', 'synced' FROM n;"));
  }

  Server server(data);
  ASSERT_NE(server.port, 0);
  std::thread call([&] {
    httplib::Client client("127.0.0.1", server.port);
    client.set_read_timeout(120);
    (void)client.Post("/invoke",
                      dump_compact(Json{{"cmd", "migrate_cloud_to_local_user"},
                                        {"args", {{"userId", kUser}, {"accessToken", "t"}}}}),
                      "application/json");
  });
  // Killed as soon as some rows have changed hands.
  const auto moved = [&] {
    auto n = texts(data, "SELECT COUNT(*) FROM boards WHERE user_id = 'local-user'");
    return n.empty() ? 0 : std::stoi(n.front());
  };
  int seen = 0;
  for (int i = 0; i < 60000 && (seen = moved()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server.kill_now();
  call.join();
  ASSERT_GT(seen, 0) << "the sign-out never started moving";
  const int at_kill = moved();
  ASSERT_LT(at_kill, kBoards) << "the sign-out finished before it was killed";

  ctl(dir, data, "migrate_local_user", {{"userId", kUser}});
  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM boards"), std::to_string(kBoards));
  EXPECT_EQ(text(data, "SELECT COUNT(DISTINCT name) FROM boards"), std::to_string(kBoards));
  EXPECT_EQ(text(data, "SELECT COUNT(*) FROM boards WHERE user_id = '" + kUser + "'"),
            std::to_string(kBoards));
}

}  // namespace
}  // namespace kolvex::testing
