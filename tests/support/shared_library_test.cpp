/*
 * Checks opening a library by name, binding its functions to typed pointers, and keeping a loaded
 * table for the whole run. A failed open carries its reason in the result, while a failed bind
 * leaves a null pointer and is reported afterwards through missing().
 */
#include "support/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace kolvex {
namespace {

TEST(SharedLibrary, BindsTheFunctionsOfALibraryOpenedByName) {
  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error();
  decltype(&::strlen) length = nullptr;
  libc.value().bind(length, "strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("start"), 5u);
  EXPECT_EQ(libc.value().missing(), "");
}

TEST(SharedLibrary, NamesWhatIsMissing) {
  auto absent = SharedLibrary::open("libkolvex-absent.so.0");
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error().find("cannot load libkolvex-absent.so.0: "), std::string::npos) << absent.error();

  auto libc = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error();
  // Starts out non-null, so the null below proves that bind cleared it.
  decltype(&::strlen) first = &::strlen;
  decltype(&::strlen) second = &::strlen;
  libc.value().bind(first, "kolvex_no_such_function");
  libc.value().bind(second, "kolvex_nor_this_one");
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  // Only the first failed bind is named; the second does not replace it.
  EXPECT_EQ(libc.value().missing(), "libc.so.6 has no function kolvex_no_such_function");
}

// Counts its own runs, so a value of 1 after two load_once calls shows that it ran once.
Result<int> count_opens() {
  static int opens = 0;
  return ++opens;
}

TEST(SharedLibrary, ATableIsBuiltOnceForTheRun) {
  auto first = load_once<int, count_opens>();
  auto second = load_once<int, count_opens>();
  ASSERT_TRUE(first.ok() && second.ok());
  // The values are pointers; equal ones mean both callers share one table.
  EXPECT_EQ(first.value(), second.value());
  EXPECT_EQ(*first.value(), 1);
}

}  // namespace
}  // namespace kolvex
