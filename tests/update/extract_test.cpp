/*
 * Builds small .tar.gz packages entry by entry, runs extract_package on them and checks either the
 * unpacked files or the text of the refusal. Package and destination sit side by side in a fresh
 * temporary directory, so an entry that climbs one level out of the destination would land where
 * the test can look for it. The table-driven tests make a new directory for each case, which keeps
 * one case's files from affecting the next. Results are asserted before their error text or files
 * are read.
 */
#include "update/extract.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "update/fixtures.hpp"

namespace kolvex::update {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

// The release fixture lists share/kolvex but no entry for share, so this also needs the extractor
// to make a missing parent directory.
TEST(ExtractPackage, UnpacksAReleaseWithModesAndInnerLinks) {
  testing::TempDir dir;
  fs::path pkg = dir.path() / "p.tar.gz", dest = dir.path() / "out";
  fs::create_directory(dest);
  testing::write_tar_gz(pkg, testing::release_entries("0.1.19"));
  auto r = extract_package(pkg, dest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::read_file(dest / "VERSION"), "0.1.19\n");
  // Masking with owner_exec leaves the other permission bits out of the comparison, so the umask
  // of the test run does not matter.
  EXPECT_EQ(fs::status(dest / "bin/kolvex").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(dest / "share/kolvex/latest-notes.txt"), "notes.txt");
}

// Packages made by tar of a folder start with its root ("./") and name every
// entry below it with a "./" prefix.
TEST(ExtractPackage, AcceptsTheRootEntryAndDotPrefixedPaths) {
  // In each case the program must end up at bin/kolvex, whatever dots its entry carries. The root
  // entry names the destination, which already exists, so it must be accepted without creating
  // anything. The first case also has a dot inside a link target.
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  } cases[] = {
      {"as tar writes a folder",
       {{TarEntry::Dir, "./", "", 0755},
        {TarEntry::File, "./VERSION", "0.1.19\n"},
        {TarEntry::Dir, "./bin/", "", 0755},
        {TarEntry::File, "./bin/kolvex", "run", 0755},
        {TarEntry::Symlink, "./bin/same", "./kolvex", 0777}}},
      {"root as a bare dot",
       {{TarEntry::Dir, ".", "", 0755},
        {TarEntry::Dir, "bin", "", 0755},
        {TarEntry::File, "bin/kolvex", "run"}}},
      {"dot components inside",
       {{TarEntry::Dir, "./bin/./", "", 0755}, {TarEntry::File, "./bin/./kolvex", "run"}}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::path pkg = dir.path() / "p.tar.gz", dest = dir.path() / "out";
    fs::create_directory(dest);
    testing::write_tar_gz(pkg, c.entries);
    auto r = extract_package(pkg, dest);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(testing::read_file(dest / "bin/kolvex"), "run") << c.name;
  }
}

TEST(ExtractPackage, RefusesUnsafeEntries) {
  // Two cases need more than a check of the entry's text. In "write through a link", d points to
  // the destination itself and is harmless alone; writing d/x through it is what must fail. In
  // "links chained out", self/.. reads like the destination when shortened as text, but following
  // self first and then going up leaves it.
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* error;  // part of the refusal
  } cases[] = {
      {"climbing path", {{TarEntry::File, "../escaped", "x"}}, "absolute or climbing path"},
      {"climbing inside a path", {{TarEntry::File, "bin/../../escaped", "x"}}, "absolute or climbing path"},
      {"absolute path", {{TarEntry::File, "/tmp/kolvex-escaped", "x"}}, "absolute or climbing path"},
      {"climbing after the root",
       {{TarEntry::Dir, "./", ""}, {TarEntry::File, "./../escaped", "x"}},
       "absolute or climbing path"},
      {"empty path", {{TarEntry::File, "", "x"}}, "(no name)"},
      {"root as a link", {{TarEntry::Symlink, "./", "/etc"}}, "not a directory"},
      {"root as a file", {{TarEntry::File, ".", "x"}}, "not a directory"},
      {"link out from below the root", {{TarEntry::Symlink, "./etc", "./../.."}}, "links outside"},
      {"absolute link", {{TarEntry::Symlink, "etc", "/etc"}}, "links outside"},
      {"climbing link", {{TarEntry::Dir, "a", ""}, {TarEntry::Symlink, "a/up", "../.."}}, "links outside"},
      {"write through a link",
       {{TarEntry::Symlink, "d", "."}, {TarEntry::File, "d/x", "x"}},
       "could not unpack"},
      {"links chained out",
       {{TarEntry::Symlink, "self", "."}, {TarEntry::Symlink, "out", "self/.."}},
       "links outside"},
      {"hard link", {{TarEntry::File, "a", "x"}, {TarEntry::Hardlink, "b", "a"}}, "hard link"},
      {"device", {{TarEntry::CharDevice, "null", ""}}, "not a file, directory or link"},
      {"fifo", {{TarEntry::Fifo, "pipe", ""}}, "not a file, directory or link"},
      {"entry over the size cap",
       {{TarEntry::File, "big", std::string(3u << 20, '\0')}},
       "unpacks to more than"},
      {"entries over the count cap",
       {{TarEntry::File, "1", ""},
        {TarEntry::File, "2", ""},
        {TarEntry::File, "3", ""},
        {TarEntry::File, "4", ""}},
       "more than 3 entries"},
  };
  // The caps are 2 MiB and 3 entries. The 3 MiB of zeros compress to very little, so that case
  // shows that unpacked bytes are counted; four empty files pass the byte cap and break the count.
  // The remaining cases stay below both caps and so fail for their own reason.
  ExtractLimits limits{.max_total_bytes = 2u << 20, .max_entries = 3};
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::path pkg = dir.path() / "p.tar.gz", dest = dir.path() / "out";
    fs::create_directory(dest);
    testing::write_tar_gz(pkg, c.entries);
    auto r = extract_package(pkg, dest, limits);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    // A refusal is not enough: dest/../escaped is this path, and it must not have been written
    // before the entry was refused.
    EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/kolvex-escaped"));
  }
}

TEST(ExtractPackage, RefusesWhatIsNotAPackage) {
  testing::TempDir dir;
  fs::path pkg = dir.path() / "p.tar.gz", dest = dir.path() / "out";
  fs::create_directory(dest);
  testing::write_file(pkg, std::string(4096, 'x'));
  EXPECT_FALSE(extract_package(pkg, dest));
  // The first half of a valid package still starts with a correct gzip header, so the failure has
  // to come from the stream ending early and not from the file type.
  testing::write_tar_gz(pkg, testing::release_entries("0.1.19"));
  std::string cut = testing::read_file(pkg);
  testing::write_file(pkg, cut.substr(0, cut.size() / 2));
  EXPECT_FALSE(extract_package(pkg, dest));
}

}  // namespace
}  // namespace kolvex::update
