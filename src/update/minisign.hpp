// Minisign signatures checked with libsodium: the public key as the updater
// setting carries it (Base64 of the two-line key file) and a signature file
// in either form, legacy ("Ed": Ed25519 over the file) or pre-hashed ("ED":
// Ed25519 over the file's BLAKE2b-512).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace kolvex::update {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<unsigned char, 64> global_signature{};
};

// `setting`: Base64 of the key file ("untrusted comment: ..." then the Base64
// of "Ed" | key id | key). Errors name what is wrong.
Result<MinisignKey> parse_minisign_key(std::string_view setting);

// `text`: the signature file's four lines. Any other shape, length or
// algorithm, and anything after the fourth line, is an error.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the key id, the signature over the file open as `fd`, read from its
// start to its end whatever its offset, and the global signature over the
// signature and trusted comment. Reads the file in pieces for the pre-hashed
// form and whole for the legacy one, so callers cap its size first.
Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig, int fd);

// The same, opening the file at `path`.
Result<void> verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig,
                                  const std::filesystem::path& path);

// The key id as minisign prints it: upper-case hex, most significant first.
std::string key_id_hex(const std::array<unsigned char, 8>& id);

}  // namespace kolvex::update
