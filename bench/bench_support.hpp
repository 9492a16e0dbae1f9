// What several benchmarks share: a scratch directory for real store files,
// and the test backend that bench/sync.sh starts for a run.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "db/database.hpp"
#include "support/json.hpp"

namespace kolvex::bench {

// A fresh directory in the system temp dir (the disk, as the program's store
// is), removed with everything in it.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kolvex-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~BenchDir() { std::filesystem::remove_all(path_); }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::shared_ptr<Database> open_store(const BenchDir& dir, const std::string& name) {
  auto db = Database::open(dir.file(name));
  if (!db) std::abort();
  return *db;
}

struct Backend {
  int port = 0;
  std::string anon_key;
};

// The backend that KOLVEX_TEST_BACKEND_STATE describes; none without it.
inline std::optional<Backend> backend_from_env() {
  const char* path = std::getenv("KOLVEX_TEST_BACKEND_STATE");
  if (!path) return std::nullopt;
  std::ifstream in(path);
  Json state = Json::parse(in, nullptr, false);
  if (!state.is_object()) return std::nullopt;
  return Backend{state.value("http_port", 0), state.value("anon_key", "")};
}

}  // namespace kolvex::bench
