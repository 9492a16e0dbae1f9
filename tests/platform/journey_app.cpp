// The program as the real-window journeys run it: the embedded site and the
// real core, with the built-in sources and the backend taken from the
// environment (docs/testing.md). The shipped program reads none of these.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/feeds/feeds.hpp"
#include "commands/sync_commands/supabase.hpp"
#include "platform/run.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  kolvex::RunOptions options;
  if (std::string origin = env("KOLVEX_TEST_FEED_ORIGIN"); !origin.empty()) {
    options.adjust_commands = [origin](kolvex::CommandTable& table) {
      kolvex::feeds::register_feeds_commands(table, kolvex::feeds::sources_at_origin(origin));
    };
  }
  if (std::string rest = env("KOLVEX_TEST_REST_URL"); !rest.empty()) {
    if (auto ok = kolvex::check_rest_base_url(rest); !ok) {
      std::fprintf(stderr, "KOLVEX_TEST_REST_URL: %s\n", ok.error().c_str());
      return 2;
    }
    kolvex::set_rest_endpoint({rest, env("KOLVEX_TEST_ANON_KEY")});
  }
  kolvex::run(options);
  return 0;
}
