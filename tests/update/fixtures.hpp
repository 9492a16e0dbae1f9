// Release fixtures for the updater tests: minisign keys and signatures made
// by the real minisign tool, packages written entry by entry with libarchive
// (so unsafe ones can be made on purpose), a per-user install layout, and a
// loopback HTTPS server whose certificate comes from a test CA.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kolvex::testing {

// Runs a shell command; throws with its output when it fails.
void run_or_throw(const std::string& command);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);
std::string base64_file(const std::filesystem::path& path);

struct MinisignKeyPair {
  std::filesystem::path public_file, secret_file;
  std::string setting;  // Base64 of the public-key file, as the updater takes it
};
MinisignKeyPair make_minisign_key(const std::filesystem::path& dir, const std::string& name);

// Signs `file` with the real tool; answers the .minisig file's text.
std::string minisign_sign(const MinisignKeyPair& key, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy = false);

struct TarEntry {
  enum Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice } kind = File;
  std::string path;
  std::string data;    // File: contents; Symlink/Hardlink: target
  int mode = 0644;
};
void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries);
// A well-formed release: bin/kolvex, VERSION, a data file and an inner link.
std::vector<TarEntry> release_entries(const std::string& version);

// <root>/versions/<version>/bin/kolvex with <root>/current linking to it.
std::filesystem::path make_install(const std::filesystem::path& root, const std::string& version);

// A CA and a server certificate for 127.0.0.1, made with the openssl tool.
struct TestCertificates {
  std::filesystem::path ca, cert, key;
};
TestCertificates make_test_certificates(const std::filesystem::path& dir);

class TestHttpsServer {
 public:
  explicit TestHttpsServer(const TestCertificates& certs);
  ~TestHttpsServer();
  httplib::SSLServer& server() { return server_; }
  std::string url(const std::string& path) const;

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kolvex::testing
