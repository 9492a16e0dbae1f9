/*
 * Unpacks a gzip-compressed tar by pairing a libarchive reader with a libarchive disk writer. Each
 * header is checked for count, path, type, link target and size before the writer sees it, and its
 * path is rebuilt under the canonical destination. Once the writer is closed, the links are
 * resolved again against the real tree, and then the tree is flushed to disk. The first failure
 * ends the work and leaves whatever was already written.
 */
#include "update/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kolvex::update {

namespace fs = std::filesystem;

namespace {

using ReadArchive = std::unique_ptr<archive, int (*)(archive*)>;
using WriteArchive = std::unique_ptr<archive, int (*)(archive*)>;

// The entry's path split into components, or nothing when it is absolute,
// empty or climbs with "..". The package's root ("." or "./", as tar writes a
// folder) has no components.
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
  // "./bin//kolvex" gives {"bin", "kolvex"}, while "a/../b" is refused although it would end up
  // inside the root.
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    // Without a further slash the position is npos, and substr then takes the whole rest.
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    // After a trailing slash, as in "share/", the path is now empty and the loop ends without
    // adding a component.
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// Whether a link at `link_parts` with target `target` resolves inside the
// root, read lexically (the links already extracted are checked the same way).
bool link_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // A relative target starts from the folder holding the link, so the link's own name is dropped.
  // link_parts must not be empty; extract_package has already skipped root entries when it calls
  // this.
  std::vector<std::string> at(link_parts.begin(), link_parts.end() - 1);
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      // Climbing above the root fails at once, even if later components would lead back in. For a
      // link at bin/x, "../share/y" goes from {bin} to {} to {share, y} and passes; "../../y"
      // fails at its second "..".
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

std::string entry_error(const std::string& path, const std::string& what) {
  return "the update package is unsafe: " + (path.empty() ? std::string("(no name)") : path) + " " + what;
}

// Lexical checks cannot see a link reached through another link ("a" -> ".",
// "b" -> "a/.."), so every link is resolved once everything is in place.
Result<void> check_links(const fs::path& root) {
  std::error_code ec;
  // The iterator does not descend through directory links. A failing increment ends the loop with
  // ec set, which is why ec is tested again after it.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink()) continue;
    fs::path resolved = fs::weakly_canonical(it->path(), ec);
    if (ec) return fail("could not resolve the link " + it->path().string() + ": " + ec.message());
    // root has to be canonical, as resolved is, or the comparison would mix two spellings of one
    // place. A path beside the root comes out starting with "..", and the root itself as ".",
    // which is accepted.
    auto rel = resolved.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..")
      return fail(entry_error(fs::relative(it->path(), root).string(), "links outside the package"));
  }
  if (ec) return fail("could not read the unpacked package: " + ec.message());
  return {};
}

// Flushes files and directories alike, because a new file's name is stored in its directory and
// not in the file. Links are left out: the open below refuses them through O_NOFOLLOW.
Result<void> sync_tree(const fs::path& dir) {
  std::error_code ec;
  // The iterator does not yield the directory it starts from, so it is put in by hand.
  std::vector<fs::path> paths{dir};
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (!it->is_symlink()) paths.push_back(it->path());
  if (ec) return fail("could not read the unpacked package: " + ec.message());
  for (const auto& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail("could not open " + p.string() + " to flush it");
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) return fail("could not flush " + p.string() + " to disk");
  }
  return {};
}

}  // namespace

Result<void> extract_package(const fs::path& package, const fs::path& dest, const ExtractLimits& limits) {
  int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("the update package cannot be read: " + std::string(std::strerror(errno)));
  auto r = extract_package(fd, dest, limits);
  ::close(fd);
  return r;
}

Result<void> extract_package(int package_fd, const fs::path& dest, const ExtractLimits& limits) {
  // Reading starts at the beginning wherever earlier use left the offset. A descriptor that cannot
  // seek, such as a pipe, fails here.
  if (::lseek(package_fd, 0, SEEK_SET) != 0)
    return fail("the update package cannot be read: " + std::string(std::strerror(errno)));
  std::error_code ec;
  // The destination's own path may run through links (a linked home, /tmp);
  // libarchive's link check must only see the package's components.
  fs::path root = fs::canonical(dest, ec);
  if (ec) return fail("could not open the staging directory: " + ec.message());

  // Both handles are owned by smart pointers, so the many early returns below free them. Freeing
  // the reader does not close package_fd.
  ReadArchive in(archive_read_new(), archive_read_free);
  // Just the gzip filter and the tar formats are enabled; a zip file, for instance, is not
  // recognised.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_fd(in.get(), package_fd, 1 << 16) != ARCHIVE_OK)
    return fail(std::string("the update package cannot be read: ") + archive_error_string(in.get()));

  WriteArchive out(archive_write_disk_new(), archive_write_free);
  // The writer repeats part of the checks on the real file system: it refuses to go through a link
  // lying in an entry's path, rejects "..", and does not replace files that already exist.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

  // total never exceeds limits.max_total_bytes, so the subtraction in the size check cannot wrap
  // around.
  std::uint64_t entries = 0, total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A warning still comes with a usable header, so it is let through to the checks below.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return fail(std::string("the update package is damaged: ") + archive_error_string(in.get()));
    // libarchive may return null for the name; it becomes an empty string, which safe_components
    // refuses.
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    if (++entries > limits.max_entries)
      return fail("the update package has more than " + std::to_string(limits.max_entries) + " entries");
    auto parts = safe_components(name);
    if (!parts) return fail(entry_error(name, "has an absolute or climbing path"));
    auto type = archive_entry_filetype(entry);
    if (parts->empty()) {
      // The root is the staging directory itself, made by us.
      if (type != AE_IFDIR || archive_entry_hardlink(entry))
        return fail(entry_error(name, "is not a directory"));
      continue;
    }
    // This comes before the type checks because a hard link is marked by its link name, not by a
    // file type of its own.
    if (archive_entry_hardlink(entry)) return fail(entry_error(name, "is a hard link"));
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*parts, target))
        return fail(entry_error(name, "links outside the package"));
    } else if (type == AE_IFREG) {
      if (archive_entry_sparse_count(entry) > 0) return fail(entry_error(name, "is a sparse file"));
      auto size = archive_entry_size(entry);
      // The size is compared with what is left, before any data is written: with a limit of 100
      // and 70 used, a file of 40 is refused because 40 > 30.
      if (size < 0 || static_cast<std::uint64_t>(size) > limits.max_total_bytes - total)
        return fail("the update package unpacks to more than " + std::to_string(limits.max_total_bytes) +
                    " bytes");
      total += static_cast<std::uint64_t>(size);
    } else if (type != AE_IFDIR) {
      return fail(entry_error(name, "is not a file, directory or link"));
    }

    fs::path target = root;
    for (const auto& p : *parts) target /= p;
    archive_entry_set_pathname(entry, target.c_str());
    // Only the permission bits: no set-id or sticky bits, owned by us.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    // With the mask applied, a mode of 04777 arrives here as 0755, so write access for group and
    // others is dropped too.
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail("could not unpack " + name + ": " + archive_error_string(out.get()));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        int r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK)
          return fail(std::string("the update package is damaged: ") + archive_error_string(in.get()));
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
          return fail("could not unpack " + name + ": " + archive_error_string(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail("could not unpack " + name + ": " + archive_error_string(out.get()));
  }
  // Closing applies the directory modes and times that libarchive put off, so it has to come
  // before the tree is checked and flushed.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    return fail(std::string("could not finish unpacking: ") + archive_error_string(out.get()));
  if (auto checked = check_links(root); !checked) return checked;
  return sync_tree(root);
}

}  // namespace kolvex::update
