// One running instance per user. The first launch holds a lock and listens on
// a Unix socket in a private runtime directory; a later launch sends it its
// arguments and quits. Only connections from the same user id are accepted.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/result.hpp"

namespace kolvex {

// Where the instance's lock and socket live: $XDG_RUNTIME_DIR/<id>; without
// it the user's own cache directory, which no other user can create first;
// /tmp/<id>-<uid> only when there is no cache directory or its socket path
// would be too long. Reads the environment; touches nothing.
std::filesystem::path instance_runtime_dir(const std::string& identifier);

// Whether the process at the other end of the connected Unix socket `fd` ran
// as the user `uid` (its effective id) when it connected; false when the
// kernel does not say. Both ends of a hand-off ask it with their own id.
bool socket_peer_is_user(int fd, uid_t uid);

class InstanceServer {
 public:
  using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Stops listening and drops the lock.
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Hand-offs are taken and answered from the moment the instance is
  // claimed; those that came before this call are passed to `handler` first,
  // in order. `handler` runs on the listening thread.
  void start(Handler handler);
  // Stops taking hand-offs. The lock stays held until the process ends or
  // replaces its image (the descriptor is close-on-exec), so no new instance
  // opens the same store beside this closing one; a launch meanwhile waits
  // for it and then becomes the instance.
  void release();

 private:
  friend Result<std::unique_ptr<InstanceServer>> claim_instance(const std::filesystem::path&,
                                                                const std::vector<std::string>&,
                                                                const std::string&);
  struct HandOff {
    std::vector<std::string> args;
    std::string cwd;
  };

  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  void serve_loop();
  void serve_one(int fd);
  void deliver_pending();

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;
  std::mutex mu_;  // guards handler_ and pending_
  Handler handler_;
  std::vector<HandOff> pending_;
  std::atomic<bool> released_{false};
  std::thread thread_;  // last: it starts in the constructor and uses the members above
};

// Becomes the running instance (a server that takes hand-offs at once and
// passes them on from start()), or hands `args` and `cwd` to the running one
// and answers null: the caller then quits. While the lock is held by an
// instance that is not listening (starting, or closing), this waits for it
// to listen or to end, up to ten seconds. Errors: the runtime directory is
// unsafe or unusable, the running instance belongs to another user, does
// not answer in that time or does not take the hand-off.
Result<std::unique_ptr<InstanceServer>> claim_instance(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& args,
                                                       const std::string& cwd);

}  // namespace kolvex
