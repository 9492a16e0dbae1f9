// `kolvexctl serve` on a store, as a process of its own whose commands are
// called over loopback HTTP; kill_now() ends it as a crash would.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/json.hpp"

extern char** environ;

namespace kolvex::testing {

inline const std::string kCtlTool = std::string(KOLVEX_BINARY_DIR) + "/kolvexctl";

class CtlServer {
 public:
  // `options` follow "serve --data-dir DATA --port 0", e.g. the --rest-url.
  explicit CtlServer(const std::string& data, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {kCtlTool, "serve", "--data-dir", data, "--port", "0"};
    args.insert(args.end(), options.begin(), options.end());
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
    const bool spawned = posix_spawn(&pid_, kCtlTool.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    while (spawned && read(out[0], &c, 1) == 1 && c != '\n') first_line_ += c;
    close(out[0]);
    const std::string lead = "listening on 127.0.0.1:";
    if (first_line_.rfind(lead, 0) == 0) port_ = std::stoi(first_line_.substr(lead.size()));
  }
  CtlServer(const CtlServer&) = delete;
  CtlServer& operator=(const CtlServer&) = delete;
  ~CtlServer() { kill_now(); }

  // 0 when the server did not start; first_line() then says what it printed.
  int port() const { return port_; }
  const std::string& first_line() const { return first_line_; }

  // The command's envelope, {"ok": true, "value": ...} or {"ok": false,
  // "error": ...}; null when no answer came (the process was killed).
  Json invoke(const std::string& cmd, const Json& args, int timeout_s = 120) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(timeout_s);
    auto res = client.Post("/invoke", dump_compact(Json{{"cmd", cmd}, {"args", args}}), "application/json");
    if (!res) return nullptr;
    return Json::parse(res->body, nullptr, false);
  }

  void kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  std::string first_line_;
};

}  // namespace kolvex::testing
