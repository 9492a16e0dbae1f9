/*
 * Runs the built kolvexctl program as its users do and checks its exit code, its output and its
 * error text. Most tests go through run(), which writes the input to a scratch file, starts the
 * tool in a shell and reads both streams back; replies to commands given on standard input are
 * then parsed line by line. Two tests start the tool as a server instead and call it over loopback
 * HTTP. Environment variables set in a test reach the tool because child processes inherit them,
 * so they have to be removed again for the tests that follow.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/command.hpp"
#include "support/json.hpp"
#include "support/temp_dir.hpp"
#include "sync/ctl_server.hpp"

namespace kolvex {
namespace {

using testing::TempDir;

const std::string kTool = std::string(KOLVEX_BINARY_DIR) + "/kolvexctl";

// What one finished run left behind. The exit code is -1 when the shell itself did not exit
// normally.
struct Run {
  int exit_code;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps the text in single quotes, where the shell expands nothing. A single quote inside closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The JSON arguments
// depend on this to arrive unchanged.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs kolvexctl with the arguments (and stdin text), capturing both streams.
// A run that outlives `limit_seconds` is stopped and answers exit code 124.
Run run(const TempDir& scratch, const std::vector<std::string>& args, const std::string& input = "",
        int limit_seconds = 120) {
  std::string cmd = "timeout " + std::to_string(limit_seconds) + " " + quote(kTool);
  for (const auto& a : args) cmd += " " + quote(a);
  // The three names are the same for each run, so a later run overwrites them and two runs must
  // not share a scratch directory at the same time. The result holds copies and stays valid.
  const std::string in = scratch.file("in"), out = scratch.file("out"), err = scratch.file("err");
  // The temporary stream closes at the end of this statement, which puts the input on disk before
  // the shell opens it.
  std::ofstream(in) << input;
  cmd += " <" + quote(in) + " >" + quote(out) + " 2>" + quote(err);
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status, not an exit code, so it has to be unpacked first.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// One JSON value per line of output; a line that is none is discarded JSON.
std::vector<Json> reply_lines(const std::string& out) {
  std::istringstream lines(out);
  std::vector<Json> replies;
  for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line, nullptr, false));
  return replies;
}

// Each step is a process of its own, so the record has to survive on disk between them.
TEST(Kolvexctl, StoresReadsAndDeletesARecord) {
  TempDir dir;
  const std::string data = (dir.path() / "data").string();  // created by the tool
  auto set = run(dir, {"--data-dir", data, "db_set",
                       R"({"table":"boards","data":{"id":"b1","name":"Music"},"userId":"local-user"})"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "null\n");

  auto get = run(dir, {"--data-dir", data, "db_get", R"({"table":"boards","userId":"local-user"})"});
  ASSERT_EQ(get.exit_code, 0) << get.err;
  auto rows = Json::parse(get.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Music");
  EXPECT_EQ(rows[0]["sync_status"], "pending");

  auto del =
      run(dir, {"--data-dir", data, "db_delete", R"({"table":"boards","key":"b1","userId":"local-user"})"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  EXPECT_EQ(run(dir, {"--data-dir", data, "db_get", R"({"table":"boards","userId":"local-user"})"}).out,
            "[]\n");
}

// Standard output stays empty on a rejection, so a caller can tell a value from an error. Command
// names are matched with their case. Without arguments the tool prints its usage to standard
// output and exits with 0.
TEST(Kolvexctl, RejectionsGoToStandardErrorWithExitOne) {
  TempDir dir;
  const std::string data = dir.file("data");
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--data-dir", data, "db_get", R"({"table":"sync_queue","userId":"u"})"},
       "Invalid table name: sync_queue\n"},
      {{"--data-dir", data, "DB_GET", "{}"}, "command DB_GET not found\n"},
      {{"--data-dir", data, "get_sync_enabled", "[1]"}, "arguments must be one JSON object\n"},
  };
  for (const auto& c : cases) {
    auto r = run(dir, c.args);
    // The command stands third in each argument list, which makes it a useful label; a new case
    // has to keep that order.
    EXPECT_EQ(r.exit_code, 1) << c.args[2];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  auto usage = run(dir, {});
  EXPECT_EQ(usage.exit_code, 0);
  EXPECT_NE(usage.out.find("usage:"), std::string::npos);
}

// The data directory is the scratch directory itself, so the tool finds 2048 bytes of text under
// the name of its store. It must report this and must not replace the file.
TEST(Kolvexctl, GarbageWhereTheStoreShouldBeFails) {
  TempDir dir;
  std::ofstream(dir.file("kolvex.db")) << std::string(2048, 'g');
  auto r = run(dir, {"--data-dir", dir.path().string(), "get_sync_enabled"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Failed to initialize database: "), std::string::npos) << r.err;
  EXPECT_EQ(slurp(dir.file("kolvex.db")), std::string(2048, 'g'));  // left as it was
}

// Six lines go in and five replies come out, because the blank line gets none. A rejected command
// or a line that is not JSON produces an error reply and the tool reads on, ending with exit code
// 0. The second command shows that args may be left out.
TEST(Kolvexctl, RunsStandardInputLinesInOrder) {
  TempDir dir;
  auto r = run(dir, {"--data-dir", dir.file("data"), "-"},
               "{\"cmd\":\"set_sync_enabled\",\"args\":{\"enabled\":true}}\n"
               "\n"
               "{\"cmd\":\"get_sync_enabled\"}\n"
               "{\"cmd\":\"set_sync_enabled\",\"args\":{\"enabled\":1}}\n"
               "{\"cmd\":\"nope\",\"args\":{}}\n"
               "not json\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<Json> replies = reply_lines(r.out);
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(replies[0], Json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(replies[1], Json::parse(R"({"ok":true,"value":true})"));
  // The third reply answers the number 1, which is not accepted as a boolean.
  EXPECT_TRUE(replies[2]["error"].get<std::string>().find("`enabled`") != std::string::npos);
  EXPECT_EQ(replies[3], Json::parse(R"({"ok":false,"error":"command nope not found"})"));
  EXPECT_EQ(replies[4]["ok"], false);
  EXPECT_TRUE(replies[4].contains("error"));
}

// The audio commands reach a player; where no device exists it runs on
// SDL's dummy driver, as the environment here forces.
TEST(Kolvexctl, CallsTheAudioCommands) {
  TempDir dir;
  // The empty string stands for a run with the variable unset, in which the tool has to find a
  // driver by itself.
  for (const char* driver : {"dummy", ""}) {
    SCOPED_TRACE(driver);
    if (*driver)
      setenv("SDL_AUDIODRIVER", driver, 1);
    else
      unsetenv("SDL_AUDIODRIVER");
    auto r = run(dir, {"--data-dir", dir.file("data"), "-"},
                 "{\"cmd\":\"audio_get_state\"}\n"
                 "{\"cmd\":\"audio_set_volume\",\"args\":{\"volume\":3}}\n"
                 "{\"cmd\":\"audio_pause\"}\n"
                 "{\"cmd\":\"audio_is_playing\"}\n"
                 "{\"cmd\":\"audio_stop\"}\n"
                 "{\"cmd\":\"audio_get_state\"}\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<Json> replies = reply_lines(r.out);
    ASSERT_EQ(replies.size(), 6u) << r.out;
    EXPECT_EQ(replies[0], Json::parse(R"({"ok":true,"value":{"current_track":null,"is_playing":false,)"
                                      R"("current_time":0.0,"duration":0.0,"volume":1.0}})"));
    EXPECT_EQ(replies[1], Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(replies[2], Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(replies[3], Json::parse(R"({"ok":true,"value":false})"));
    EXPECT_EQ(replies[4], Json::parse(R"({"ok":true,"value":null})"));
    // The volume was set to 3, yet the state reports 1.0.
    EXPECT_EQ(replies[5]["value"]["volume"], 1.0);
    // Events are written to standard error, which keeps standard output at one reply per command.
    EXPECT_NE(r.err.find("audio-state-changed"), std::string::npos) << r.err;
  }
  unsetenv("SDL_AUDIODRIVER");
}

// A loopback port bound but never listening: connections to it are refused
// at once.
struct RefusingPort {
  // The descriptor stays open as long as the object lives, so the port cannot be handed to another
  // program in the meantime.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  // The address asks for port 0, so the system picks a free one and getsockname tells which. If
  // either call fails the port stays 0, which the user of this type has to check.
  RefusingPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0)
      port = ntohs(addr.sin_port);
  }
  ~RefusingPort() { close(fd); }
};

// Every command of the program's table is known to the tool and answers with
// an envelope, whatever it is given. Whatever a command sends out goes
// through a proxy on a refusing loopback port, so nothing leaves the machine.
TEST(Kolvexctl, AnswersEveryRegisteredCommand) {
  TempDir dir;
  RefusingPort refusing;
  ASSERT_NE(refusing.port, 0);
  const std::string proxy = "http://127.0.0.1:" + std::to_string(refusing.port);
  const char* proxy_keys[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* key : proxy_keys) setenv(key, proxy.c_str(), 1);
  // These variables list hosts that bypass the proxy, so a value from the surrounding environment
  // could let a request through.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  setenv("SDL_AUDIODRIVER", "dummy", 1);

  const std::vector<std::string> names = build_command_table().names();
  ASSERT_FALSE(names.empty());
  std::string input;
  // The commands get empty arguments, one line for each name. Replies come in input order, which
  // lets the loop below pair them by index.
  for (const auto& name : names) input += dump_compact(Json{{"cmd", name}, {"args", Json::object()}}) + "\n";
  auto r = run(dir, {"--data-dir", dir.file("data"), "-"}, input, 90);
  // Removed before the first check on the result, because a failing ASSERT returns at once and
  // would leave the proxy set for later tests.
  for (const char* key : proxy_keys) unsetenv(key);
  unsetenv("SDL_AUDIODRIVER");

  ASSERT_EQ(r.exit_code, 0) << "the tool failed or hung\n" << r.err;
  std::vector<Json> replies = reply_lines(r.out);
  // The loop below indexes both lists together, so their lengths have to agree first.
  ASSERT_EQ(replies.size(), names.size()) << r.out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Json& reply = replies[i];
    ASSERT_TRUE(reply.is_object() && reply.contains("ok")) << reply.dump();
    // A command may well refuse empty arguments; what must not happen is that the tool does not
    // know a name from its own table.
    if (reply["ok"] == true) {
      EXPECT_TRUE(reply.contains("value")) << reply.dump();
    } else {
      ASSERT_TRUE(reply["error"].is_string()) << reply.dump();
      EXPECT_NE(reply["error"], "command " + names[i] + " not found");
    }
  }
}

// The test server that page tests drive: started, called, stopped.
TEST(Kolvexctl, ServesCommandsOnLoopback) {
  TempDir dir;
  // Declared after the directory and so destroyed before it: the server is killed before its data
  // is removed.
  testing::CtlServer served(dir.file("data"));
  ASSERT_NE(served.port(), 0) << served.first_line();

  httplib::Client client("127.0.0.1", served.port());
  auto ok =
      client.Post("/invoke", R"({"cmd":"db_set","args":{"table":"boards","data":{"id":"b"},"userId":"u"}})",
                  "application/json");
  // A result without a response must not be dereferenced, so this check has to end the test.
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(Json::parse(ok->body), Json::parse(R"({"ok":true,"value":null})"));

  auto rejected =
      client.Post("/invoke", R"({"cmd":"db_get","args":{"table":"nope","userId":"u"}})", "application/json");
  EXPECT_EQ(Json::parse(rejected->body), Json::parse(R"({"ok":false,"error":"Invalid table name: nope"})"));
  auto unknown = client.Post("/invoke", R"({"cmd":"nope"})", "application/json");
  EXPECT_EQ(Json::parse(unknown->body)["error"], "command nope not found");
  auto malformed = client.Post("/invoke", "{", "application/json");
  // A body that is not JSON is answered with status 400.
  EXPECT_EQ(malformed->status, 400);
  // Browsers send an OPTIONS request before posting JSON to another origin, and do not post unless
  // it succeeds.
  auto preflight = client.Options("/invoke");
  EXPECT_EQ(preflight->status, 204);
}

// A wrong or missing argument is named on standard error, before the usage,
// and nothing starts.
TEST(Kolvexctl, RefusesWrongArguments) {
  // The address in rest is plain http on loopback, which is allowed, so the cases that use it fail
  // for the reason they name. An empty value counts as missing, just like an option at the end of
  // the line.
  TempDir dir;
  const std::string data = dir.file("data");
  const std::string rest = "http://127.0.0.1:9/rest/v1/";
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"serve", "--data-dir", data, "--rest-url", rest}, "--rest-url needs --anon-key"},
      {{"serve", "--data-dir", data, "--anon-key", "k"}, "--anon-key needs --rest-url"},
      {{"serve", "--data-dir", data, "--anon-key", "k", "--rest-url"}, "--rest-url needs a value"},
      {{"serve", "--data-dir", data, "--rest-url", rest, "--anon-key", ""}, "--anon-key needs a value"},
      {{"serve", "--data-dir", data, "--rest-url", "http://example.org/rest/v1/", "--anon-key", "k"},
       "--rest-url: REST_BASE_URL must be an https address"},
      {{"--data-dir", data, "--rest-url", rest, "--anon-key", "k", "get_sync_enabled"},
       "--rest-url and --anon-key go with serve"},
      {{"serve", "--rest-url", rest, "--anon-key", "k"}, "--data-dir DIR is required"},
      {{"serve", "--data-dir", data, "--port", "70000"}, "--port takes a number from 0 to 65535"},
      {{"serve", "--data-dir", data, "--port", "x1"}, "--port takes a number from 0 to 65535"},
      {{"serve", "--data-dir", data, "db_get"}, "serve takes no command: db_get"},
      {{"--data-dir", data}, "a command NAME, or -, is required"},
      {{"--data-dir", data, "db_get", "{}", "{}"}, "one command at a time: {} is one argument too many"},
  };
  for (const auto& c : cases) {
    // If wrong arguments did start a server, it would not end by itself; the limit turns that into
    // exit code 124 after 20 seconds.
    auto r = run(dir, c.args, "", 20);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), std::string("kolvexctl: ") + c.err);
  }
  // The cases share this path, so its absence shows that none of them got as far as creating a
  // store.
  EXPECT_FALSE(std::filesystem::exists(data));
}

// The address and key given are the ones the sync commands then use.
TEST(Kolvexctl, SyncsWithTheGivenBackend) {
  // Guards the list of requests, since the handler runs on the server's threads while the test
  // reads from its own.
  std::mutex mu;
  std::vector<std::string> seen;
  httplib::Server backend;
  // Accepts a GET on whatever path and notes the path, the key and the authorization header. The
  // empty list it returns means there is nothing to pull.
  backend.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen.push_back(req.path + " " + req.get_header_value("apikey") + " " +
                   req.get_header_value("Authorization"));
    res.set_content("[]", "application/json");
  });
  // Binding first makes the port known before the listening thread starts.
  const int port = backend.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread listener([&] { backend.listen_after_bind(); });
  // Stops the server and joins its thread on each way out of the test, including a failed ASSERT.
  // Destroying a thread that is still joinable would end the whole program. Stopping has to come
  // first, or the join would wait for a server that keeps listening.
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{backend, listener};

  TempDir dir;
  testing::CtlServer served(dir.file("data"),
                            {"--rest-url", "http://127.0.0.1:" + std::to_string(port) + "/tenant/rest/v1/",
                             "--anon-key", "key-of-the-test"});
  ASSERT_NE(served.port(), 0) << served.first_line();
  Json reply = served.invoke("sync_now", {{"userId", "u1"}, {"token", "tok"}});
  EXPECT_EQ(reply["ok"], true) << reply.dump();

  // Declared last, so it is released before the server is stopped; a handler waiting for the mutex
  // could otherwise block the join.
  std::lock_guard lock(mu);
  ASSERT_FALSE(seen.empty());
  // The base address has a path of its own, /tenant, which must be kept in front of each request.
  // The configured key goes into the apikey header, while the token passed to sync_now becomes the
  // bearer token.
  for (const auto& request : seen) {
    EXPECT_TRUE(request.starts_with("/tenant/rest/v1/")) << request;
    EXPECT_TRUE(request.ends_with(" key-of-the-test Bearer tok")) << request;
  }
}

}  // namespace
}  // namespace kolvex
