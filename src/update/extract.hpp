// Unpacks a release package (a gzip-compressed tar) into a directory of our
// own. Only directories, regular files and symbolic links that stay inside
// are accepted; anything else refuses the whole package.
#pragma once

#include <cstdint>
#include <filesystem>

#include "support/result.hpp"

namespace kolvex::update {

struct ExtractLimits {
  std::uint64_t max_total_bytes = 1ull << 30;  // sum of the files' sizes
  std::uint64_t max_entries = 20000;
};

// Extracts the package read from `package_fd`, from its start, into `dest`,
// an existing empty directory, and flushes what it wrote to disk. The root
// entry ("." or "./") and "./"-prefixed paths are accepted. Refused: absolute
// paths, ".." components, a root that is not a directory, links pointing out
// of `dest` or to an absolute path, hard links, devices, FIFOs, sockets,
// sparse files, and packages over the limits. On failure `dest` may hold a
// part of the package; the caller removes it. The descriptor stays open and
// its offset is left anywhere.
Result<void> extract_package(int package_fd, const std::filesystem::path& dest,
                             const ExtractLimits& limits = {});

// The same, opening the file at `package`.
Result<void> extract_package(const std::filesystem::path& package, const std::filesystem::path& dest,
                             const ExtractLimits& limits = {});

}  // namespace kolvex::update
