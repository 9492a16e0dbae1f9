#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "lib/app.hpp"
#include "support/json.hpp"
#include "support/log.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::platform::single_instance";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 5000;
constexpr std::string_view kSocketName = "instance.sock";
// How long a launch waits for a lock holder that does not listen: one that
// is still starting, or closing (its page's last writes, the store's exit).
constexpr auto kWaitForHolder = std::chrono::seconds(10);
// Hand-offs kept until the handler is set; more are refused.
constexpr std::size_t kMaxPending = 64;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The directory must be ours alone: a real directory owned by this user,
// with no access for anyone else.
Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(errno_text("cannot create runtime directory"));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(errno_text("cannot inspect runtime directory"));
  if (!S_ISDIR(st.st_mode)) return fail("runtime directory is not a directory: " + dir.string());
  if (st.st_uid != ::geteuid()) return fail("runtime directory belongs to another user: " + dir.string());
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return fail(errno_text("cannot make runtime directory private"));
  }
  return {};
}

bool peer_is_same_user(int fd) { return socket_peer_is_user(fd, ::geteuid()); }

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return addr;
}

bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Reads until EOF, a size cap or the time-out.
bool read_all(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    if (!wait_fd(fd, POLLIN, kIoTimeoutMs)) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxMessage) return false;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class Attempt { Sent, NotListening };

// One try at handing the arguments to the running instance. A socket that is
// missing, refuses, or closes without an answer has nobody serving it yet
// (or any more); the caller tries again.
Result<Attempt> forward_once(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                             const std::string& cwd) {
  sockaddr_un addr = socket_address(socket_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("socket"));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return Attempt::NotListening;
  }
  if (!peer_is_same_user(fd)) {
    ::close(fd);
    return fail("the running instance belongs to another user");
  }
  Json message{{"args", args}, {"cwd", cwd}};
  std::string reply;
  bool sent = write_all(fd, dump_compact(message)) && ::shutdown(fd, SHUT_WR) == 0;
  bool answered = sent && read_all(fd, reply);
  ::close(fd);
  if (answered && reply == "ok") return Attempt::Sent;
  if (answered && reply.empty()) return Attempt::NotListening;
  return fail("the running instance did not take the hand-off");
}

}  // namespace

bool socket_peer_is_user(int fd, uid_t uid) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == uid;
}

std::filesystem::path instance_runtime_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  // A fixed name under /tmp could be taken first by another local user, who
  // would then keep the program from starting; the cache directory is ours.
  if (auto cache = app_cache_dir(identifier)) {
    if ((*cache / kSocketName).native().size() < sizeof(sockaddr_un{}.sun_path)) return *cache;
  }
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::geteuid()));
}

Result<std::unique_ptr<InstanceServer>> claim_instance(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& args,
                                                       const std::string& cwd) {
  if (auto ok = ensure_private_dir(dir); !ok) return std::move(ok).take_error();
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / kSocketName;
  if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return fail("runtime directory path too long");

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(errno_text("cannot open instance lock"));
  // The holder of the lock may not listen yet, or not any more while it
  // closes: wait for it to listen or to end.
  const auto deadline = std::chrono::steady_clock::now() + kWaitForHolder;
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(lock_fd);
      errno = err;
      return fail(errno_text("cannot lock instance lock"));
    }
    auto attempt = forward_once(socket_path, args, cwd);
    if (!attempt || *attempt == Attempt::Sent) {
      ::close(lock_fd);
      if (!attempt) return std::move(attempt).take_error();
      return std::unique_ptr<InstanceServer>();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::close(lock_fd);
      return fail("cannot reach the running instance: it neither listens nor ends");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The lock is ours: a socket left by a crashed instance is stale.
  ::unlink(socket_path.c_str());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0) {
    ::close(lock_fd);
    return fail(errno_text("socket"));
  }
  sockaddr_un addr = socket_address(socket_path);
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 16) != 0) {
    std::string why = errno_text("cannot listen for other launches");
    ::close(listen_fd);
    ::close(lock_fd);
    return fail(why);
  }
  return std::unique_ptr<InstanceServer>(new InstanceServer(lock_fd, listen_fd, socket_path));
}

// Serving starts at once: a later launch is answered while this one still
// builds its window, instead of waiting on it.
InstanceServer::InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC)),
      socket_path_(std::move(socket_path)),
      thread_([this] { serve_loop(); }) {}

InstanceServer::~InstanceServer() {
  release();
  ::close(lock_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void InstanceServer::start(Handler handler) {
  {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  // The listening thread passes on what came before.
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void InstanceServer::release() {
  if (released_.exchange(true)) return;
  // Gone from the directory first: a launch from now on finds nobody
  // listening and waits for the lock instead of handing over to us.
  ::unlink(socket_path_.c_str());
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  ::close(listen_fd_);
}

void InstanceServer::serve_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::error(kTarget, "{}", errno_text("poll"));
      return;
    }
    if (fds[1].revents) {
      if (released_) return;
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    if (fds[0].revents & POLLIN) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        serve_one(fd);
        ::close(fd);
      }
    }
    deliver_pending();
  }
}

void InstanceServer::serve_one(int fd) {
  if (!peer_is_same_user(fd)) {
    log::warn(kTarget, "refused a hand-off from another user");
    return;
  }
  std::string text;
  if (!read_all(fd, text)) {
    log::warn(kTarget, "incomplete hand-off from another launch");
    return;
  }
  Json message = Json::parse(text, nullptr, false);
  HandOff handoff;
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array()) {
    log::warn(kTarget, "malformed hand-off from another launch");
    return;
  }
  for (const auto& a : message["args"]) {
    if (a.is_string()) handoff.args.push_back(a.get<std::string>());
  }
  if (message.contains("cwd") && message["cwd"].is_string()) handoff.cwd = message["cwd"].get<std::string>();
  std::lock_guard lock(mu_);
  if (pending_.size() >= kMaxPending) {
    log::warn(kTarget, "too many hand-offs before start; one is refused");
    (void)write_all(fd, "busy");
    return;
  }
  (void)write_all(fd, "ok");
  pending_.push_back(std::move(handoff));
}

void InstanceServer::deliver_pending() {
  std::vector<HandOff> batch;
  Handler handler;
  {
    std::lock_guard lock(mu_);
    if (!handler_ || pending_.empty()) return;
    batch.swap(pending_);
    handler = handler_;
  }
  for (auto& h : batch) handler(std::move(h.args), std::move(h.cwd));
}

}  // namespace kolvex
