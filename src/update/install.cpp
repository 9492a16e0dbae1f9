/*
 * Installs a release next to the existing ones and then points the `current` link at it. The
 * layout is worked out from the running program's path, and a file lock keeps installs apart.
 * install_package unpacks into a staging directory, checks the content, renames it to its version
 * name and only then replaces the link, so `current` does not name a half-unpacked tree. A scope
 * guard removes the new tree if a step before the switch fails, and old versions go last.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "support/log.hpp"

namespace kolvex::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "kolvex_lib::updater";

void sync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // A directory that cannot be flushed only risks the switch being undone by
  // a crash; the new version stays complete either way.
  (void)::fsync(fd);
  ::close(fd);
}

// Strips the end only, so "0.1.19\n" becomes "0.1.19" while leading spaces stay and make the
// comparison fail.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

Result<void> check_unpacked(const fs::path& dir, const std::string& version) {
  fs::path exe = dir / "bin" / "kolvex";
  // lstat does not follow links, so a link named bin/kolvex is refused even if it leads to a
  // program.
  struct stat st {};
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return fail("the update package holds no program (bin/kolvex)");
  std::ifstream in(dir / "VERSION");
  // A missing VERSION file reads as an empty string and fails the comparison, since
  // install_package has already refused an empty version.
  std::string named = trim(std::string(std::istreambuf_iterator<char>(in), {}));
  if (named != version) return fail("the update package is version \"" + named + "\", not " + version);
  return {};
}

// Removes a directory tree when it goes out of scope, unless released.
struct Staging {
  // The tree to remove; emptying it releases the guard.
  fs::path path;
  ~Staging() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

Result<InstallLayout> find_install_layout(const fs::path& executable) {
  // Walks up from the program: <root>/versions/0.1.19/bin/kolvex gives <root> and the running
  // version "0.1.19".
  fs::path bin = executable.parent_path();
  fs::path version_dir = bin.parent_path();
  fs::path versions = version_dir.parent_path();
  if (executable.filename() != "kolvex" || bin.filename() != "bin" || versions.filename() != "versions")
    return fail(kNotUpdatable);
  InstallLayout layout{versions.parent_path(), version_dir.filename().string()};
  std::error_code ec;
  if (!fs::is_symlink(layout.current(), ec)) return fail(kNotUpdatable);
  return layout;
}

std::optional<std::string> current_version_name(const InstallLayout& layout) {
  std::error_code ec;
  fs::path named = fs::read_symlink(layout.current(), ec);
  if (ec) return std::nullopt;
  // Just the last component counts: a link to "versions/0.1.19" gives "0.1.19". Whether that
  // directory exists is not checked.
  return named.filename().string();
}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
  // Without this test, assigning a lock to itself would close its own descriptor and lose the
  // lock.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

Result<InstallLock> try_lock_install(const InstallLayout& layout) {
  fs::path path = layout.root / ".update.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("could not open " + path.string() + ": " + std::strerror(errno));
  // The descriptor gets its owner before flock is tried, so the failure returns below close it.
  InstallLock lock(fd);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("an update is already being installed");
    return fail("could not lock " + path.string() + ": " + std::strerror(errno));
  }
  return lock;
}

void remove_stale_files(const InstallLayout& layout, const InstallLock& /*held*/) {
  std::error_code ec;
  // If versions/ cannot be opened, the iterator is empty and nothing is removed.
  for (const auto& entry : fs::directory_iterator(layout.versions(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kStagingPrefix) && !name.starts_with(kDownloadPrefix)) continue;
    std::error_code rm;
    fs::remove_all(entry.path(), rm);  // a link is removed itself, not what it names
    if (rm)
      log::warn(kLogTarget, "could not remove the left-over {}: {}", name, rm.message());
    else
      log::info(kLogTarget, "removed the left-over {}", name);
  }
}

Result<void> install_package(const InstallLayout& layout, const std::string& version, int package_fd,
                             const ExtractLimits& limits) {
  // The version becomes a single directory name under versions/. Refusing "/" and a leading "."
  // rules out "..", and also names that would pass for staging or download entries.
  if (version.empty() || version.find('/') != std::string::npos || version.starts_with('.'))
    return fail("the update has an invalid version name");
  std::error_code ec;
  fs::path previous = fs::read_symlink(layout.current(), ec);
  if (ec) return fail(kNotUpdatable);
  // This must come before the removal of the target below, which would otherwise delete the
  // version `current` points to.
  if (previous.filename() == version) return fail("version " + version + " is already installed");

  // Staging lies inside versions/ so that the later rename stays within one directory. mkdtemp
  // replaces the XXXXXX in place, so pattern then holds the real name.
  std::string pattern = (layout.versions() / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return fail("could not create the staging directory");
  Staging staging{pattern};

  if (auto r = extract_package(package_fd, staging.path, limits); !r) return r;
  if (auto r = check_unpacked(staging.path, version); !r) return r;

  // A left-over of the same version that `current` does not name (an install
  // cut short after the rename) is replaced.
  fs::path target = layout.versions() / version;
  // A target that does not exist is not an error here.
  fs::remove_all(target, ec);
  if (ec) return fail("could not replace " + target.string() + ": " + ec.message());
  fs::rename(staging.path, target, ec);
  if (ec) return fail("could not move the new version into place: " + ec.message());
  staging.path = target;  // removed again if the switch fails
  sync_dir(layout.versions());

  fs::path link = layout.root / "current.new";
  // Clears a link left by an interrupted switch, because create_symlink fails on an existing name.
  fs::remove(link, ec);
  // The link text is relative, such as "versions/0.1.19", so it stays valid if the root is moved.
  fs::create_symlink(fs::path("versions") / version, link, ec);
  if (!ec) fs::rename(link, layout.current(), ec);
  if (ec) {
    fs::remove(link, ec);
    return fail("could not switch to the new version: " + ec.message());
  }
  // The switch is done, so the guard must let go of what is now the current version.
  staging.path.clear();
  sync_dir(layout.root);
  log::info(kLogTarget, "installed version {}", version);

  // Keep the new version, the one it replaces and the one still running (a
  // second update before the restart); nothing else is run.
  for (const auto& entry : fs::directory_iterator(layout.versions(), ec)) {
    auto name = entry.path().filename();
    // With 0.1.17 running and 0.1.18 current, installing 0.1.19 keeps all three and removes
    // 0.1.16.
    if (name == version || name == previous.filename() || name == layout.running ||
        name.string().starts_with(kStagingPrefix) || name.string().starts_with(kDownloadPrefix))
      continue;
    std::error_code rm;
    fs::remove_all(entry.path(), rm);
    if (rm) log::warn(kLogTarget, "could not remove the old version {}: {}", name.string(), rm.message());
  }
  return {};
}

}  // namespace kolvex::update
