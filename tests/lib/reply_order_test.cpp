/*
 * Checks that a reply keeps its keys in the order they were built, and that handlers and
 * responders typed with the generic Json still fit the dispatcher. Three hand-filled synchronous
 * commands run through one dispatcher, and their replies are compared as text.
 */
#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"

namespace kolvex {
namespace {

// Replies keep the order in which a fixed-type record was built, and handlers
// and responders written against the generic Json still plug in.
TEST(Reply, KeepsBuiltKeyOrderAndAcceptsGenericJson) {
  CommandTable table;
  table.add({"ordered",
             Mode::Sync,
             [](const Invocation&) -> Result<Reply> {
               OrderedJson o;
               o["zeta"] = 1.0;
               o["alpha"] = nullptr;
               return o;
             },
             {}});
  table.add({"generic",
             Mode::Sync,
             [](const Invocation&) -> Result<Json> {
               // The generic type sorts its keys, so alpha comes before zeta although zeta is
               // written first; converting to a reply cannot bring the built order back.
               return Json{{"zeta", 1}, {"alpha", 2}};
             },
             {}});
  table.add({"failing", Mode::Sync, [](const Invocation&) -> Result<Json> { return fail("no"); }, {}});
  auto pool = make_thread_pool(1);
  Dispatcher d(std::move(table), std::make_shared<SharedState>(), nullptr, *pool);

  const std::pair<const char*, const char*> cases[] = {{"ordered", R"({"zeta":1.0,"alpha":null})"},
                                                       {"generic", R"({"alpha":2,"zeta":1})"},
                                                       {"failing", "error: no"}};
  for (const auto& [command, expected] : cases) {
    std::string got;
    // Capturing a local by reference works because a Sync command replies before invoke_handler
    // returns.
    d.invoke_handler(command, Json::object(),
                     [&](Result<Reply> r) { got = r.ok() ? dump_compact(r.value()) : "error: " + r.error(); });
    EXPECT_EQ(got, expected) << command;
  }

  std::string generic;
  // Here the responder takes the generic type, so the reply is converted on its way out.
  d.invoke_handler("generic", Json::object(), [&](Result<Json> r) { generic = dump_compact(r.value()); });
  EXPECT_EQ(generic, R"({"alpha":2,"zeta":1})");
}

}  // namespace
}  // namespace kolvex
