#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace kolvex {
namespace {

namespace fs = std::filesystem;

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

  std::unique_ptr<InstanceServer> primary(Received& got) {
    auto server = claim_instance(dir_, {"kolvex"}, "/");
    EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
    EXPECT_TRUE(server.ok() && *server);
    auto s = std::move(server).value();
    s->start([&got](std::vector<std::string> args, std::string) {
      std::lock_guard lock(got.mu);
      got.calls.push_back(std::move(args));
      got.cv.notify_all();
    });
    return s;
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

TEST_F(SingleInstance, ReleasedOrCrashedInstanceIsReplaced) {
  {
    Received got;
    auto server = primary(got);
    server->release();
    auto next = claim_instance(dir_, {"kolvex"}, "/");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_NE(*next, nullptr);
  }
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
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to own a directory by another user";
  fs::path foreign = base_ / "foreign";
  fs::create_directories(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  auto refused = claim_instance(foreign, {"kolvex"}, "/");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("another user"), std::string::npos);
}

// Even with the directory opened up, the peer's user id decides.
TEST_F(SingleInstance, ConnectionFromAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Received got;
  auto server = primary(got);
  ::chmod(base_.c_str(), 0755);
  ::chmod(dir_.c_str(), 0755);
  ::chmod((dir_ / "instance.sock").c_str(), 0777);

  const std::string socket_path = (dir_ / "instance.sock").string();
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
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
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(got.wait_for(1, std::chrono::milliseconds(500)));
}

}  // namespace
}  // namespace kolvex
