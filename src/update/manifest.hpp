// The release manifest ("latest.json"), a static JSON document:
//   {"version": "0.1.19", "notes": "...", "pub_date": "2026-01-01T00:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...tar.gz",
//                                   "signature": "<Base64 of the .minisig file>"}}}
// The manifest is not signed; what it says is trusted only where the package
// signature's trusted comment confirms it (release_comment).
#pragma once

#include <string>
#include <string_view>

#include "support/result.hpp"
#include "update/semver.hpp"

namespace kolvex::update {

struct ReleaseEntry {
  SemVer version;
  std::string version_text;  // as the manifest writes it
  std::string notes;
  std::string pub_date;
  std::string url;             // https only
  std::string signature_text;  // the decoded .minisig file
};

// The platform key of this build: "linux-x86_64", "darwin-aarch64", ...
std::string_view current_platform();

// The entry of `platform`. Errors: not JSON, no or bad version, no entry for
// the platform, a URL that is not https, a signature that is not Base64.
Result<ReleaseEntry> parse_manifest(std::string_view body, std::string_view platform);

// The trusted comment release tooling signs: "kolvex <version> <platform>".
std::string release_comment(const SemVer& version, std::string_view platform);

// Whether a signature's trusted comment names exactly this release.
bool comment_matches(std::string_view trusted_comment, const SemVer& version, std::string_view platform);

}  // namespace kolvex::update
