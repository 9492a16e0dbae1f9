// The updater: reads the release manifest at the configured endpoint, offers
// a release newer than the running one, and installs it once its signature
// verifies with the configured key.
//
// Network: only https, for the manifest, the package and every redirect;
// both are size-capped while they arrive. Both calls block, so run them on a
// worker, never on the window's thread. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "update/extract.hpp"
#include "update/manifest.hpp"

namespace kolvex::update {

struct UpdaterOptions {
  std::string endpoint;         // https address of the manifest
  std::string public_key;       // Base64 of the minisign public-key file
  std::string current_version;  // the running program's
  std::string platform = std::string(current_platform());
  // The running program; its install layout is where updates go.
  std::filesystem::path executable;
  std::size_t max_manifest_bytes = 64u << 10;
  std::size_t max_package_bytes = 200u << 20;
  std::chrono::milliseconds manifest_timeout{30000};
  std::chrono::seconds package_stall_timeout{30};
  // The whole download: a server trickling bytes cannot hold the install
  // (and its lock) for ever.
  std::chrono::milliseconds package_timeout{std::chrono::minutes(30)};
  ExtractLimits extract_limits;
};

// What the page's updater check resolves with:
// {"version", "currentVersion", "date", "body"}.
OrderedJson release_info(const ReleaseEntry& release, const std::string& current_version);

class Updater {
 public:
  Updater(UpdaterOptions options, std::shared_ptr<HttpClient> http);

  // The release offered when it is newer than the version `current` names
  // (the running version outside a per-user installation, or when `current`
  // names no version), nothing when it is not. A failure (no answer, a bad
  // manifest, a plain-http package address) is an error; what the last check
  // found stays as it was. Removes what an interrupted install left behind
  // when no install is running.
  Result<std::optional<ReleaseEntry>> check();

  // Downloads the release the last check offered as `version`, verifies it
  // and installs it, holding the layout's install lock throughout. Errors
  // leave the installation as it was.
  Result<void> download_and_install(const std::string& version);

  const UpdaterOptions& options() const { return options_; }

 private:
  Result<void> install(const ReleaseEntry& release);

  UpdaterOptions options_;
  std::shared_ptr<HttpClient> http_;
  std::mutex mu_;
  std::optional<ReleaseEntry> offered_;  // guarded by mu_
  std::mutex install_mu_;                // one installation at a time
};

}  // namespace kolvex::update
