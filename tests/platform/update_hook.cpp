// The update journey's build of the program: its updater reads the loopback
// endpoint, the test key and the test CA from the environment.
#include <cstdlib>

#include "platform/run.hpp"

namespace kolvex {

void adjust_updater_for_tests(update::UpdaterOptions& options, HttpClientOptions& http) {
  if (const char* v = std::getenv("KOLVEX_TEST_UPDATE_ENDPOINT")) options.endpoint = v;
  if (const char* v = std::getenv("KOLVEX_TEST_UPDATE_KEY")) options.public_key = v;
  if (const char* v = std::getenv("KOLVEX_TEST_UPDATE_CA")) http.ca_file = v;
}

}  // namespace kolvex
