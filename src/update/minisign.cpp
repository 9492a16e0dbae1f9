/*
 * Parses minisign public keys and signatures and verifies a file against them with libsodium. The
 * parsers check line counts, prefixes, decoded lengths and algorithm letters before they copy
 * bytes into fixed arrays. Verification compares key ids, reads the file through its descriptor,
 * then checks two signatures with the same key: one over the file or its hash, one over the first
 * signature joined with the trusted comment. The comment is proven only once both have passed.
 */
#include "update/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace kolvex::update {

namespace {

void init_sodium() {
  static std::once_flag once;
  // sodium_init fails only without a usable random source, which verifying
  // does not need; every verify call still works after a failure.
  std::call_once(once, [] { (void)sodium_init(); });
}

std::optional<std::vector<unsigned char>> base64(std::string_view text) {
  // Room for the decoded bytes, rounded up: 56 characters give 56 / 4 * 3 + 3 = 45, enough for the
  // 42 bytes of a key.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t n = 0;
  const char* end = nullptr;
  // The decoder stops at the first character it does not know, so the end pointer is compared to
  // refuse trailing text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(n);
  return out;
}

// Lines split on "\n", each with one trailing "\r" removed; a final newline
// does not start a line of its own.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into text, which must outlive them. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_hex(const std::array<unsigned char, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  // The id is stored lowest byte first and printed as a number, so it is walked backwards: bytes
  // 01 02 up to 08 give "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    s += kHex[*it >> 4];
    s += kHex[*it & 15];
  }
  return s;
}

Result<MinisignKey> parse_minisign_key(std::string_view setting) {
  init_sodium();
  // The setting is a whole key file encoded once more in Base64, so the key line inside it is
  // decoded a second time below.
  auto file = base64(setting);
  if (!file) return fail("the update public key is not Base64");
  auto lines = split_lines(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail("the update public key is not a minisign public-key file");
  auto raw = base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The length is tested
  // first, so the indexing and the copies stay in range.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("the update public key is not an Ed25519 minisign key");
  MinisignKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature file");
  auto raw = base64(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!raw || raw->size() != 74) return fail("the signature is truncated or malformed");
  if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D'))
    return fail("the signature uses an unknown algorithm");
  auto global = base64(lines[3]);
  if (!global || global->size() != 64) return fail("the signature's trusted comment signature is malformed");
  MinisignSignature sig;
  // "ED" signs a hash of the file and "Ed" the file's bytes themselves; verification has to follow
  // the same choice.
  sig.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // The prefix is cut off because the second signature covers just the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig,
                                  const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("could not read the package");
  auto r = verify_minisign_file(key, sig, fd);
  ::close(fd);
  return r;
}

Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig, int fd) {
  init_sodium();
  // Comparing ids gives a clearer error for a wrong key. A matching id proves nothing by itself;
  // the signature checks below decide.
  if (sig.key_id != key.key_id)
    return fail("the package is signed with another key (" + key_id_hex(sig.key_id) + ", expected " +
                key_id_hex(key.key_id) + ")");
  // Holds the 64-byte hash for a prehashed signature, otherwise the whole file, so memory use then
  // grows with the package.
  std::vector<unsigned char> message;
  std::vector<unsigned char> buf(1 << 16);
  crypto_generichash_state state;
  if (sig.prehashed) crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (off_t at = 0;;) {
    // pread uses its own position, so the descriptor's offset neither matters nor changes. A short
    // read is fine, as the position advances by what arrived.
    ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("could not read the package: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    at += n;
    if (sig.prehashed)
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    else
      message.insert(message.end(), buf.begin(), buf.begin() + n);
  }
  if (sig.prehashed) {
    message.resize(crypto_generichash_BYTES_MAX);
    crypto_generichash_final(&state, message.data(), message.size());
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return fail("the package signature does not verify");
  // Signing the first signature together with the comment ties the two, so a comment taken from
  // another release fails. For "kolvex 0.1.19 linux-x86_64" the signed data is 64 + 26 = 90 bytes.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return fail("the signature's trusted comment does not verify");
  return {};
}

}  // namespace kolvex::update
