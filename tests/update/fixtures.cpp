/*
 * Produces what the updater tests consume: keys and signatures, packages, an installed version on
 * disk, certificates and a running HTTPS server. Keys, signatures and certificates come from the
 * minisign and openssl commands run through a shell, so both must be on the path, and a failing
 * command throws with its output. The pieces build on each other: a package is written before it
 * is signed, and certificates exist before the server loads them. The server listens on its own
 * thread from construction to destruction.
 */
#include "update/fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <chrono>
#include <stdexcept>

namespace kolvex::testing {

namespace fs = std::filesystem;

void run_or_throw(const std::string& command) {
  // The redirect applies to the last command of the string, and brings its error output into the
  // pipe so it can go into the exception.
  std::string full = command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // The pipe was read to its end first, so the child cannot block on a full pipe while pclose
  // waits for it. A nonzero status covers both a failing exit code and death by a signal.
  if (::pclose(p) != 0) throw std::runtime_error(command + " failed: " + out);
}

// A file that cannot be opened yields an empty string, which then shows up as a failed comparison
// in the test.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces existing contents; the parent directory must already exist.
void write_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::string base64_file(const fs::path& path) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string in = read_file(path), out;
  std::size_t i = 0;
  // Three bytes become four characters: "abc" is 0x616263, which splits into 24, 22, 9 and 35,
  // giving "YWJj". Comparing i + 2 with the size avoids the unsigned wrap that size() - 2 would
  // have for short input. Empty input skips all branches and gives an empty string.
  for (; i + 2 < in.size(); i += 3) {
    // Without the unsigned char casts, bytes from 0x80 up could be sign-extended and overwrite the
    // bits of their neighbours.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63], out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left give three characters and one pad: "x\n" is 0x780A00 here, split into 30, 0
    // and 40, so "eAo=".
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += '=';
  }
  return out;
}

// -W makes a key without a password, so the tool never stops to ask for one. The tool does not
// overwrite an existing key pair, so names must differ within a directory. The paths are
// single-quoted for the shell and must not contain a single quote.
MinisignKeyPair make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKeyPair k{dir / (name + ".pub"), dir / (name + ".key"), {}};
  run_or_throw("minisign -G -W -p '" + k.public_file.string() + "' -s '" + k.secret_file.string() + "'");
  k.setting = base64_file(k.public_file);
  return k;
}

std::string minisign_sign(const MinisignKeyPair& key, const fs::path& file, const std::string& trusted_comment,
                          bool legacy) {
  // The signature lands beside the signed file and stays there. Without -l the tool signs a hash
  // of the file; with it, the file's bytes directly.
  fs::path sig = file.string() + ".minisig";
  run_or_throw(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" + key.secret_file.string() +
               "' -m '" + file.string() + "' -x '" + sig.string() + "' -t '" + trusted_comment + "'");
  return read_file(sig);
}

// Paths and link targets go into the archive without any check here, which is what lets tests
// build entries an extractor must refuse.
void write_tar_gz(const fs::path& path, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header comes before the data and carries the size, so it must be set before the
        // header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.data.c_str());
        break;
      case TarEntry::Hardlink:
        // A hard link is recorded as a regular file with a link name; no size is set and no data
        // follows.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.data.c_str());
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case TarEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        // The number is only recorded in the archive header; no device node is made here.
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
    }
    archive_write_header(a, entry);
    // For links, data holds the target and has already gone into the header, so only files write a
    // body.
    if (e.kind == TarEntry::File && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and the gzip trailer; before this the file on disk is
  // incomplete.
  archive_write_close(a);
  archive_write_free(a);
}

// The order matters: a test replaces the program's text through index 1, so bin/kolvex must stay
// the second entry.
std::vector<TarEntry> release_entries(const std::string& version) {
  return {
      {TarEntry::Dir, "bin", "", 0755},
      {TarEntry::File, "bin/kolvex", "#!/bin/sh\necho kolvex " + version + "\n", 0755},
      {TarEntry::File, "VERSION", version + "\n", 0644},
      {TarEntry::Dir, "share/kolvex", "", 0755},
      {TarEntry::File, "share/kolvex/notes.txt", "release " + version, 0644},
      {TarEntry::Symlink, "share/kolvex/latest-notes.txt", "notes.txt", 0777},
  };
}

fs::path make_install(const fs::path& root, const std::string& version) {
  fs::path bin = root / "versions" / version / "bin";
  fs::create_directories(bin);
  write_file(bin / "kolvex", "#!/bin/sh\necho kolvex " + version + "\n");
  fs::permissions(bin / "kolvex", fs::perms(0755));
  write_file(root / "versions" / version / "VERSION", version + "\n");
  // The link is relative to root, so tests can compare it with "versions/0.1.18". It throws if
  // current already exists, so a root takes one call. The returned path goes through versions, not
  // through current.
  fs::create_symlink(fs::path("versions") / version, root / "current");
  return bin / "kolvex";
}

TestCertificates make_test_certificates(const fs::path& dir) {
  TestCertificates c{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  // This opens a single quote that each use closes: d + "ca.key'" becomes one quoted path.
  std::string d = "'" + dir.string() + "/";
  std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  run_or_throw("openssl req -x509" + ec + "-keyout " + d + "ca.key' -out " + d + "ca.pem' -days 2 -subj '/CN=kolvex test CA'" +
               " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run_or_throw("openssl req" + ec + "-keyout " + d + "server.key' -out " + d + "server.csr' -subj /CN=127.0.0.1");
  // The tests reach the server by IP address, which clients match against an IP entry in
  // subjectAltName, so the common name alone would not do.
  write_file(dir / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
  run_or_throw("openssl x509 -req -in " + d + "server.csr' -CA " + d + "ca.pem' -CAkey " + d + "ca.key' -CAcreateserial" +
               " -out " + d + "server.pem' -days 2 -extfile " + d + "server.ext'");
  return c;
}

TestHttpsServer::TestHttpsServer(const TestCertificates& certs)
    : server_(certs.cert.c_str(), certs.key.c_str()) {
  if (!server_.is_valid()) throw std::runtime_error("the HTTPS test server could not load its certificate");
  // One request per connection, so stopping never waits out a keep-alive.
  server_.set_keep_alive_max_count(1);
  // Any free port is taken, so several test runs can coexist. Binding happens before the thread
  // starts because the listener uses the bound socket and url() needs the port.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the HTTPS test server could not bind");
  // The thread holds this, so the object must stay where it was built. The constructor returns
  // only once the server is running, so requests and stop() never meet a server that has not
  // started.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TestHttpsServer::~TestHttpsServer() {
  // Stopping makes the listen call return, which lets join finish. The thread must end before
  // server_, which it uses, is destroyed.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace kolvex::testing
