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

#include "support/json.hpp"
#include "support/log.hpp"

namespace kolvex {
namespace {

constexpr std::string_view kTarget = "kolvex_lib::platform::single_instance";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 5000;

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

bool peer_is_same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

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

// Hands the arguments to the running instance. It may hold the lock without
// listening yet for a moment, so connecting is retried briefly.
Result<void> forward(const std::filesystem::path& socket_path, const std::vector<std::string>& args,
                     const std::string& cwd) {
  sockaddr_un addr = socket_address(socket_path);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!peer_is_same_user(fd)) {
        ::close(fd);
        return fail("the running instance belongs to another user");
      }
      Json message{{"args", args}, {"cwd", cwd}};
      std::string reply;
      bool ok = write_all(fd, dump_compact(message)) && ::shutdown(fd, SHUT_WR) == 0 && read_all(fd, reply);
      ::close(fd);
      if (ok && reply == "ok") return {};
      return fail("the running instance did not take the hand-off");
    }
    int err = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) {
      errno = err;
      return fail(errno_text("cannot reach the running instance"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::filesystem::path instance_runtime_dir(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / identifier;
  return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::geteuid()));
}

Result<std::unique_ptr<InstanceServer>> claim_instance(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& args,
                                                       const std::string& cwd) {
  if (auto ok = ensure_private_dir(dir); !ok) return std::move(ok).take_error();
  const auto lock_path = dir / "instance.lock";
  const auto socket_path = dir / "instance.sock";
  if (socket_path.native().size() >= sizeof(sockaddr_un{}.sun_path))
    return fail("runtime directory path too long");

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(errno_text("cannot open instance lock"));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return fail(errno_text("cannot lock instance lock"));
    }
    if (auto sent = forward(socket_path, args, cwd); !sent) return std::move(sent).take_error();
    return std::unique_ptr<InstanceServer>();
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

InstanceServer::InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      wake_fd_(::eventfd(0, EFD_CLOEXEC)),
      socket_path_(std::move(socket_path)) {}

InstanceServer::~InstanceServer() {
  release();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void InstanceServer::start(Handler handler) {
  handler_ = std::move(handler);
  thread_ = std::thread([this] { serve_loop(); });
}

void InstanceServer::release() {
  if (released_.exchange(true)) return;
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void InstanceServer::serve_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::error(kTarget, "{}", errno_text("poll"));
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_one(fd);
    ::close(fd);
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
  std::vector<std::string> args;
  std::string cwd;
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array()) {
    log::warn(kTarget, "malformed hand-off from another launch");
    return;
  }
  for (const auto& a : message["args"]) {
    if (a.is_string()) args.push_back(a.get<std::string>());
  }
  if (message.contains("cwd") && message["cwd"].is_string()) cwd = message["cwd"].get<std::string>();
  (void)write_all(fd, "ok");
  if (handler_) handler_(std::move(args), std::move(cwd));
}

}  // namespace kolvex
