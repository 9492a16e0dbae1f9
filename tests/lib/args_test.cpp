/*
 * Decodes one JSON argument object through required and optional lookups, pinning what is
 * accepted, what counts as not given and what is rejected.
 */
#include <gtest/gtest.h>

#include "lib/command.hpp"

namespace kolvex {
namespace {

TEST(Args, RequiredAndOptionalDecoding) {
  Args args("fetch_feeds", Json::parse(R"({"category":"music","limit":-1,"offset":null,"rate":2.5})"));
  EXPECT_EQ(args.required<std::string>("category").value(), "music");
  EXPECT_FALSE(args.optional<std::uint64_t>("offset").value().has_value());
  EXPECT_FALSE(args.optional<std::uint64_t>("missing").value().has_value());

  // A present value of the wrong form is an error, not an empty optional: -1 does not fit an
  // unsigned target, nor does 2.5 below.
  auto limit = args.optional<std::uint64_t>("limit");
  ASSERT_FALSE(limit.ok());
  EXPECT_NE(limit.error().find("`limit`"), std::string::npos);
  EXPECT_NE(limit.error().find("`fetch_feeds`"), std::string::npos);

  EXPECT_FALSE(args.optional<std::uint64_t>("rate").ok());
  EXPECT_FALSE(args.required<std::string>("table").ok());
}

}  // namespace
}  // namespace kolvex
