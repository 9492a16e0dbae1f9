#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>

namespace kolvex {
namespace {

namespace fs = std::filesystem;

// A user id that is not this process's: nobody's, unless this is nobody.
uid_t another_uid() { return ::geteuid() == 65534 ? 65533 : 65534; }

// A directory owned by another user, for the refusals. Root makes one at
// `path` and gives it away; a normal user, or root of a user namespace with
// no other user mapped, cannot, and gets an existing system directory that is
// not its own, which a test must leave as it is. Empty when there is none.
fs::path another_users_directory(const fs::path& path) {
  const uid_t other = another_uid();
  fs::create_directories(path);
  struct stat st {};
  if (::chown(path.c_str(), other, other) == 0 && ::stat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
    return path;
  fs::remove(path);
  for (const char* dir : {"/", "/usr", "/etc"}) {
    if (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid != ::geteuid()) return dir;
  }
  return {};
}

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kolvex-instance-XXXXXX";
    base_ = ::mkdtemp(tmpl);
    dir_ = base_ / "app";
  }
  void TearDown() override { fs::remove_all(base_); }

  struct Received {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> calls;
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, limit, [&] { return calls.size() >= n; });
    }
  };

  static void start(InstanceServer& s, Received& got) {
    s.start([&got](std::vector<std::string> args, std::string) {
      std::lock_guard lock(got.mu);
      got.calls.push_back(std::move(args));
      got.cv.notify_all();
    });
  }

  std::unique_ptr<InstanceServer> claimed() {
    auto server = claim_instance(dir_, {"kolvex"}, "/");
    EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
    EXPECT_TRUE(server.ok() && *server);
    return server.ok() ? std::move(server).value() : nullptr;
  }

  std::unique_ptr<InstanceServer> primary(Received& got) {
    auto s = claimed();
    if (s) start(*s, got);
    return s;
  }

  // Whether another open of the lock file could take it now.
  bool lock_is_free() {
    int fd = ::open((dir_ / "instance.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  fs::path base_;
  fs::path dir_;
};

TEST_F(SingleInstance, LaterLaunchHandsItsArgumentsOverAndTheDirectoryIsPrivate) {
  Received got;
  auto server = primary(got);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::vector<std::string> args = {"/usr/bin/kolvex", "kolvex://auth/callback?code=x#t=y", "--flag"};
  auto second = claim_instance(dir_, args, "/home");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, nullptr);  // forwarded: the caller quits
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.calls[0], args);
}

// A launch while the first one still builds its window is answered at once
// and reaches the handler when it is set.
TEST_F(SingleInstance, HandOffBeforeStartIsAnsweredAndPassedOnAtStart) {
  auto server = claimed();
  ASSERT_TRUE(server);
  std::vector<std::vector<std::string>> launches = {{"/usr/bin/kolvex", "kolvex://auth/callback?code=a"},
                                                    {"/usr/bin/kolvex", "kolvex://auth/callback?code=b"}};
  for (const auto& args : launches) {
    auto second = std::async(std::launch::async, [&] { return claim_instance(dir_, args, "/home"); }).get();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, nullptr);
  }
  Received got;
  start(*server, got);
  ASSERT_TRUE(got.wait_for(2));
  EXPECT_EQ(got.calls, launches);
}

TEST_F(SingleInstance, ReleasedInstanceHoldsTheLockUntilItEnds) {
  Received got;
  auto server = primary(got);
  server->release();
  // Closing, it takes no hand-off, but no new instance may open the store
  // beside it either.
  EXPECT_FALSE(lock_is_free());
  server.reset();
  EXPECT_TRUE(lock_is_free());
  auto next = claim_instance(dir_, {"kolvex"}, "/");
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(*next, nullptr);
}

// A launch while the running instance closes waits for it to end, then
// becomes the instance instead of failing.
TEST_F(SingleInstance, LaunchDuringCloseBecomesTheNextInstance) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    auto s = claim_instance(dir_, {"kolvex"}, "/");
    if (!s.ok() || !*s) ::_exit(2);
    (*s)->release();
    (void)!::write(ready[1], "r", 1);
    ::usleep(500 * 1000);
    ::_exit(0);  // the kernel drops the lock
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  auto next = claim_instance(dir_, {"kolvex", "kolvex://auth/callback?code=x"}, "/");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_NE(*next, nullptr);
}

TEST_F(SingleInstance, CrashedInstanceIsReplaced) {
  fs::create_directories(dir_);
  // A socket file left behind without its lock holder is stale.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (dir_ / "instance.sock").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto after_crash = claim_instance(dir_, {"kolvex"}, "/");
  ASSERT_TRUE(after_crash.ok()) << after_crash.error();
  EXPECT_NE(*after_crash, nullptr);
}

TEST_F(SingleInstance, OpenDirectoryIsMadePrivateAndForeignDirectoryRefused) {
  fs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0777);
  {
    auto s = claim_instance(dir_, {"kolvex"}, "/");
    ASSERT_TRUE(s.ok()) << s.error();
    struct stat st {};
    ::stat(dir_.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  const fs::path foreign = another_users_directory(base_ / "foreign");
  ASSERT_FALSE(foreign.empty()) << "no directory owned by another user";
  auto refused = claim_instance(foreign, {"kolvex"}, "/");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("another user"), std::string::npos);
}

// Whether this process may take on the user id `uid`: root may, outside a
// user namespace that leaves `uid` unmapped.
bool may_become(uid_t uid) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(::setgid(uid) == 0 && ::setuid(uid) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int connect_to(const std::string& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Even with the directory opened up, the peer's user id decides. Any runner
// checks the kernel's word on a peer, which each end of a hand-off asks; one
// that may become another user also hands off as that user.
TEST_F(SingleInstance, ConnectionFromAnotherUserIsRefused) {
  Received got;
  auto server = primary(got);
  ::chmod(base_.c_str(), 0755);
  ::chmod(dir_.c_str(), 0755);
  ::chmod((dir_ / "instance.sock").c_str(), 0777);
  const std::string socket_path = (dir_ / "instance.sock").string();

  const int own = connect_to(socket_path);
  ASSERT_GE(own, 0) << std::strerror(errno);
  EXPECT_TRUE(socket_peer_is_user(own, ::geteuid()));
  EXPECT_FALSE(socket_peer_is_user(own, ::geteuid() + 1));
  ::close(own);  // without a message: nothing to pass on
  EXPECT_FALSE(socket_peer_is_user(-1, ::geteuid()));
  const uid_t other = another_uid();
  if (!may_become(other)) return;

  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(3);
    int fd = connect_to(socket_path);
    if (fd < 0) ::_exit(4);
    const char msg[] = R"({"args":["kolvex","kolvex://auth/callback?code=evil"],"cwd":"/"})";
    // The server may already have hung up.
    (void)!::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char reply[8] = {};
    ssize_t n = ::read(fd, reply, sizeof reply);
    ::_exit(n > 0 ? 1 : 0);  // 0: closed without an answer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: cannot become another user, 4: cannot connect, 1: answered";
  EXPECT_FALSE(got.wait_for(1, std::chrono::milliseconds(500)));
}

// Sets environment variables for one scope; nullptr unsets.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Without a runtime directory the instance lives where no other local user
// can create its directory first: the user's cache, and /tmp only when the
// cache path is unusable for a socket.
TEST(InstanceRuntimeDir, PrefersDirectoriesNoOtherUserCanTakeFirst) {
  const std::string uid = std::to_string(::geteuid());
  const std::string long_cache = "/home/u/" + std::string(120, 'c');
  struct Case {
    const char* runtime;
    const char* cache;
    const char* home;
    std::string expected;
  } cases[] = {
      {"/run/user/7", "/home/u/.cache", "/home/u", "/run/user/7/app.id"},
      {nullptr, "/home/u/.cache", "/home/u", "/home/u/.cache/app.id"},
      {nullptr, nullptr, "/home/u", "/home/u/.cache/app.id"},
      {"relative", nullptr, "/home/u", "/home/u/.cache/app.id"},
      {nullptr, long_cache.c_str(), "/home/u", "/tmp/app.id-" + uid},
      {nullptr, nullptr, nullptr, "/tmp/app.id-" + uid},
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"XDG_RUNTIME_DIR", c.runtime}, {"XDG_CACHE_HOME", c.cache}, {"HOME", c.home}};
    EXPECT_EQ(instance_runtime_dir("app.id"), fs::path(c.expected))
        << (c.runtime ? c.runtime : "-") << " " << (c.cache ? c.cache : "-");
  }
}

// Another user who made /tmp/<id>-<uid> first does not keep the program from
// starting.
TEST(InstanceRuntimeDir, DirectoryMadeFirstByAnotherUserInTmpIsNotUsed) {
  const std::string id = "kolvex-squat-" + std::to_string(::getpid());
  const fs::path squatted = fs::path("/tmp") / (id + "-" + std::to_string(::geteuid()));
  // Where it cannot be given away, a link there to another user's directory
  // is what a claim of that path must refuse instead.
  const fs::path foreign = another_users_directory(squatted);
  ASSERT_FALSE(foreign.empty()) << "no directory owned by another user";
  if (foreign != squatted) fs::create_directory_symlink(foreign, squatted);
  char tmpl[] = "/tmp/kolvex-home-XXXXXX";
  const fs::path home = ::mkdtemp(tmpl);
  std::string outcome;
  {
    ScopedEnv env{{"XDG_RUNTIME_DIR", nullptr}, {"XDG_CACHE_HOME", nullptr}, {"HOME", home.c_str()}};
    auto claimed = claim_instance(instance_runtime_dir(id), {"kolvex"}, "/");
    outcome = !claimed.ok() ? claimed.error() : *claimed ? "claimed" : "handed over";
  }
  fs::remove_all(squatted);
  fs::remove_all(home);
  EXPECT_EQ(outcome, "claimed");
}

}  // namespace
}  // namespace kolvex
