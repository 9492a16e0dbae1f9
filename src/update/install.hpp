// The per-user installation an update switches:
//   <root>/versions/<version>/   an unpacked release (bin/kolvex, VERSION, share/...)
//   <root>/current               a link to versions/<version>, replaced atomically
// The launcher and the desktop entry point through `current`, so the program
// and its URL scheme registration survive updates. The version `current`
// named before an update is kept for rollback; older ones are removed.
#pragma once

#include <filesystem>
#include <string>

#include "support/result.hpp"
#include "update/extract.hpp"

namespace kolvex::update {

// The text an install outside such a layout is refused with.
inline constexpr const char kNotUpdatable[] =
    "this copy of KOLVEX is not a per-user installation; update it the way it was installed";

struct InstallLayout {
  std::filesystem::path root;

  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  std::filesystem::path launcher_target() const { return current() / "bin" / "kolvex"; }
};

// The layout `executable` (the running program, links resolved) belongs to:
// it must be <root>/versions/<v>/bin/kolvex with <root>/current a link.
// Fails with kNotUpdatable otherwise (a system package, a build tree).
Result<InstallLayout> find_install_layout(const std::filesystem::path& executable);

// Unpacks the verified `package` as `version` and switches `current` to it.
// The package must hold an executable bin/kolvex and a VERSION file naming
// `version`. On any failure `current` and the installed versions are as they
// were and the staging directory is gone. Not safe to run twice at once on
// one layout.
Result<void> install_package(const InstallLayout& layout, const std::string& version,
                             const std::filesystem::path& package, const ExtractLimits& limits = {});

}  // namespace kolvex::update
