// kolvex_test_backend serve ...     the gateway (started by the launcher)
// kolvex_test_backend up --state F  starts PostgreSQL and the gateway, writes F
// kolvex_test_backend down --state F  stops what F describes and removes it
// kolvex_test_backend anon-key SECRET_FILE OUT  writes the anonymous key of that secret
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "support/test_backend.hpp"

namespace kolvex::testbackend {
int serve(int argc, char** argv);
}

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return kolvex::testbackend::serve(argc - 2, argv + 2);
  if (argc == 4 && std::strcmp(argv[1], "anon-key") == 0) {
    std::ifstream in(argv[2]);
    std::string secret;
    std::getline(in, secret);
    if (secret.empty()) {
      std::fprintf(stderr, "anon-key: no secret in %s\n", argv[2]);
      return 1;
    }
    std::ofstream(argv[3]) << kolvex::testing::anon_key_for(secret);
    return 0;
  }
  if (argc != 4 || std::strcmp(argv[2], "--state") != 0) {
    std::fprintf(stderr, "usage: %s serve ... | up --state FILE | down --state FILE\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1], state = argv[3];
  try {
    if (mode == "up") {
      // A run that was cut short leaves its backend behind; stop it first.
      if (std::ifstream old(state); old) {
        auto j = nlohmann::json::parse(old, nullptr, false);
        if (j.is_object()) kolvex::testing::stop_backend(kolvex::testing::BackendState::from_json(j));
      }
      auto backend = kolvex::testing::TestBackend::launch("/proc/self/exe", KOLVEX_BACKEND_SCHEMA, true);
      backend->write_state(state);
      std::printf("test backend at %s\n", backend->origin().c_str());
      return 0;
    }
    if (mode == "down") {
      std::ifstream in(state);
      if (!in) return 0;
      auto j = nlohmann::json::parse(in, nullptr, false);
      if (j.is_object()) kolvex::testing::stop_backend(kolvex::testing::BackendState::from_json(j));
      std::remove(state.c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", mode.c_str(), e.what());
    return 1;
  }
  return 2;
}
