// One running instance per user. The first launch holds a lock and listens on
// a Unix socket in a private runtime directory; a later launch sends it its
// arguments and quits. Only connections from the same user id are accepted.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/result.hpp"

namespace kolvex {

// $XDG_RUNTIME_DIR/<id>, or /tmp/<id>-<uid> when the variable is unset.
std::filesystem::path instance_runtime_dir(const std::string& identifier);

class InstanceServer {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Starts the listening thread; `handler` runs on it for every hand-off.
  void start(Handler handler);
  // Stops listening and drops the lock, so a new process can take over.
  void release();

 private:
  friend Result<std::unique_ptr<InstanceServer>> claim_instance(const std::filesystem::path&,
                                                                const std::vector<std::string>&,
                                                                const std::string&);
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve_loop();
  void serve_one(int fd);

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread thread_;
  std::atomic<bool> released_{false};
};

// Becomes the running instance (a server, not yet listening for hand-offs
// until start()), or hands `args` and `cwd` to the running one and answers
// null: the caller then quits. Errors: the runtime directory is unsafe or
// unusable, or the running instance does not take the hand-off.
Result<std::unique_ptr<InstanceServer>> claim_instance(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& args,
                                                       const std::string& cwd);

}  // namespace kolvex
