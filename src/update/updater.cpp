/*
 * Fetches the release manifest, remembers the release it offers, and installs that release on
 * request. check() stores its finding in offered_, and download_and_install() accepts only a
 * version that matches it, so a successful check has to come first. install() then compares the
 * signature's claims, takes the layout's lock, downloads to a temporary file, verifies it and
 * unpacks it. mu_ is held just around uses of offered_, not during network work, while install_mu_
 * spans a whole installation.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/log.hpp"
#include "support/url.hpp"
#include "update/install.hpp"
#include "update/minisign.hpp"

namespace kolvex::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "kolvex_lib::updater";

// A file removed when it goes out of scope.
struct TempFile {
  // Stays empty until the file exists, so a failed creation unlinks nothing.
  fs::path path;
  int fd = -1;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// write() may take fewer bytes than it was given, so the loop drops what was written and goes on
// with the rest. On failure errno is left for the caller to read.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

OrderedJson release_info(const ReleaseEntry& release, const std::string& current_version) {
  OrderedJson info = OrderedJson::object();
  info["version"] = release.version_text;
  info["currentVersion"] = current_version;
  info["date"] = release.pub_date;
  info["body"] = release.notes;
  return info;
}

Updater::Updater(UpdaterOptions options, std::shared_ptr<HttpClient> http)
    : options_(std::move(options)), http_(std::move(http)) {}

// offered_ is touched only at the end, after the last failure return, which is how a failed check
// keeps the earlier offer.
Result<std::optional<ReleaseEntry>> Updater::check() {
  auto running = parse_semver(options_.current_version);
  if (!running) return fail("the running version \"" + options_.current_version + "\" is not a version");
  // Without a usable key nothing could ever be installed, so nothing is offered.
  if (auto key = parse_minisign_key(options_.public_key); !key)
    return fail("updates are not set up: " + key.error());
  HttpRequest request;
  request.url = options_.endpoint;
  request.https_only = true;
  request.max_redirects = 5;
  request.timeout = options_.manifest_timeout;
  request.max_body_bytes = options_.max_manifest_bytes;
  request.headers = {{"Accept", "application/json"}};
  auto response = http_->fetch(std::move(request));
  if (!response) return fail("could not fetch the update manifest: " + response.error());
  if (response->status != 200)
    return fail("could not fetch the update manifest: HTTP status " + std::to_string(response->status));
  auto release = parse_manifest(response->body, options_.platform);
  if (!release) return std::move(release).take_error();
  // An update installed but not yet restarted into is what the program will
  // be: offers are measured against it.
  SemVer installed = *running;
  std::error_code ec;
  if (auto layout = find_install_layout(fs::canonical(options_.executable, ec)); layout) {
    // Cleaning needs the install lock. When the lock cannot be had, the cleaning is skipped and
    // the check goes on.
    if (auto lock = try_lock_install(*layout); lock) remove_stale_files(*layout, *lock);
    if (auto name = current_version_name(*layout))
      if (auto named = parse_semver(*name)) installed = *named;
  }
  std::lock_guard lock(mu_);
  // Equal is not newer: with 1.2.0 running and 1.3.0 already installed, a manifest naming 1.3.0
  // offers nothing and clears any earlier offer.
  if (release->version <= installed) {
    offered_.reset();
    return std::optional<ReleaseEntry>();
  }
  offered_ = *release;
  return std::optional<ReleaseEntry>(std::move(*release));
}

Result<void> Updater::download_and_install(const std::string& version) {
  std::optional<ReleaseEntry> release;
  {
    std::lock_guard lock(mu_);
    // Copied, so that a check() running meanwhile can replace the offer without changing what is
    // being installed.
    if (offered_ && offered_->version_text == version) release = offered_;
  }
  if (!release) return fail("no update to version " + version + " is on offer; check again");
  // A second call fails at once instead of waiting its turn and installing again.
  std::unique_lock busy(install_mu_, std::try_to_lock);
  if (!busy) return fail("an update is already being installed");
  auto r = install(*release);
  if (r) {
    std::lock_guard lock(mu_);
    offered_.reset();
  } else {
    log::warn(kLogTarget, "update to {} refused: {}", release->version_text, r.error());
  }
  return r;
}

Result<void> Updater::install(const ReleaseEntry& release) {
  std::error_code ec;
  auto layout = find_install_layout(fs::canonical(options_.executable, ec));
  if (!layout) return std::move(layout).take_error();
  auto key = parse_minisign_key(options_.public_key);
  if (!key) return std::move(key).take_error();
  auto sig = parse_minisign_signature(release.signature_text);
  if (!sig) return std::move(sig).take_error();
  // The key id and trusted comment are compared before the download, so a mismatch costs no
  // traffic. The comment is proved genuine only later, by the global signature that
  // verify_minisign_file checks.
  if (sig->key_id != key->key_id)
    return fail("the package is signed with another key (" + key_id_hex(sig->key_id) + ")");
  if (!comment_matches(sig->trusted_comment, release.version, options_.platform))
    return fail("the package signature is for \"" + sig->trusted_comment + "\", not " +
                release_comment(release.version, options_.platform));
  // Lives until the return. The temporary file is declared after it and so is removed before this
  // goes.
  auto held = try_lock_install(*layout);
  if (!held) return std::move(held).take_error();
  remove_stale_files(*layout, *held);

  // On the install's own file system, so nothing big crosses devices.
  TempFile file;
  std::string pattern = (layout->versions() / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  // mkostemp replaces the XXXXXX inside pattern itself, so the real path can be read from pattern
  // only after the call.
  file.fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // 0600, created exclusively
  if (file.fd < 0) return fail("could not create the download file: " + std::string(std::strerror(errno)));
  file.path = pattern;

  HttpRequest request;
  request.url = release.url;
  request.https_only = true;
  request.max_redirects = 5;
  request.timeout = options_.package_timeout;
  request.stall_timeout = options_.package_stall_timeout;
  request.max_body_bytes = options_.max_package_bytes;
  int fd = file.fd;
  int write_errno = 0;
  // Returning false reports the piece as not stored. The saved errno lets the code after fetch()
  // tell a failed write, such as a full disk, from a network failure.
  request.on_body_piece = [fd, &write_errno](std::string_view piece) {
    if (write_all(fd, piece)) return true;
    write_errno = errno;
    return false;
  };
  log::info(kLogTarget, "downloading version {} from {}", release.version_text, redact_url(release.url));
  auto response = http_->fetch(std::move(request));
  if (!response) {
    if (write_errno)
      return fail("could not store the update package: " + std::string(std::strerror(write_errno)));
    return fail("could not download the update package: " + response.error());
  }
  if (response->status != 200)
    return fail("could not download the update package: HTTP status " + std::to_string(response->status));
  if (::fsync(file.fd) != 0)
    return fail("could not store the update package: " + std::string(std::strerror(errno)));

  // The bytes verified are the bytes unpacked: the one descriptor is read
  // twice, the path never again.
  if (auto verified = verify_minisign_file(*key, *sig, file.fd); !verified) return verified;
  // to_string() gives the normal form without a leading v or build part, so v1.4.0+7 is installed
  // as 1.4.0.
  return install_package(*layout, release.version.to_string(), file.fd, options_.extract_limits);
}

}  // namespace kolvex::update
