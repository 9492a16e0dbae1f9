// The per-user installation an update switches:
//   <root>/versions/<version>/   an unpacked release (bin/kolvex, VERSION, share/...)
//   <root>/current               a link to versions/<version>, replaced atomically
//   <root>/.update.lock          held (flock) by the install under way
// The launcher and the desktop entry point through `current`, so the program
// and its URL scheme registration survive updates. The version `current`
// named before an update is kept for rollback, and the one running until it
// restarts; older ones are removed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "support/result.hpp"
#include "update/extract.hpp"

namespace kolvex::update {

// The text an install outside such a layout is refused with.
inline constexpr const char kNotUpdatable[] =
    "this copy of KOLVEX is not a per-user installation; update it the way it was installed";

// The names of an install's own temporary entries in versions/.
inline constexpr const char kStagingPrefix[] = ".staging-";
inline constexpr const char kDownloadPrefix[] = ".download-";

struct InstallLayout {
  std::filesystem::path root;
  std::string running;  // the version directory the running program is in

  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  std::filesystem::path launcher_target() const { return current() / "bin" / "kolvex"; }
};

// The layout `executable` (the running program, links resolved) belongs to:
// it must be <root>/versions/<v>/bin/kolvex with <root>/current a link.
// Fails with kNotUpdatable otherwise (a system package, a build tree).
Result<InstallLayout> find_install_layout(const std::filesystem::path& executable);

// The version directory `current` names, or nothing when it is no link.
std::optional<std::string> current_version_name(const InstallLayout& layout);

// An exclusive hold on a layout's installs, shared with other processes (and
// with tools/install.sh) through a lock on <root>/.update.lock. Released when
// destroyed. Move-only.
class InstallLock {
 public:
  InstallLock() = default;
  explicit InstallLock(int fd) : fd_(fd) {}
  InstallLock(InstallLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstallLock& operator=(InstallLock&& other) noexcept;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock();

 private:
  int fd_ = -1;
};

// Takes the lock without waiting. Fails when another install holds it or the
// lock file cannot be opened.
Result<InstallLock> try_lock_install(const InstallLayout& layout);

// Removes the staging directories and download files in versions/ that an
// install cut short (a crash, a power cut) left behind. Only entries with our
// own prefixes are touched and links are removed, never followed. The lock
// proves that no install still uses them.
void remove_stale_files(const InstallLayout& layout, const InstallLock& held);

// Unpacks the verified package read from `package_fd` as `version` and
// switches `current` to it. The package must hold an executable bin/kolvex
// and a VERSION file naming `version`. On any failure `current` and the
// installed versions are as they were and the staging directory is gone.
// The caller holds the layout's lock.
Result<void> install_package(const InstallLayout& layout, const std::string& version, int package_fd,
                             const ExtractLimits& limits = {});

}  // namespace kolvex::update
