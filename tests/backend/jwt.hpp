// HS256 JSON Web Tokens for the test backend: minted by the test fixture,
// checked by the gateway. Header-only so both sides share one definition.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kolvex::testbackend {

// Packs each three bytes into 24 bits and writes them as four 6-bit characters. A tail of one byte
// gives two characters and a tail of two gives three, with no '=' padding: "f" (0x66) becomes
// index 25 and then 32, which is "Zg".
inline std::string base64url_encode(std::string_view in) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // Adding to i instead of subtracting from size() matters: the size is unsigned, so size() - 2
  // would wrap for inputs of zero or one byte.
  for (; i + 2 < in.size(); i += 3) {
    // Without the casts, a byte of 0x80 or more could be a negative char whose sign bits would
    // overwrite the bytes beside it.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += tbl[v >> 6 & 63];
    out += tbl[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += tbl[v >> 18 & 63];
    out += tbl[v >> 12 & 63];
    out += tbl[v >> 6 & 63];
  }
  return out;
}

// Yields nullopt at the first character outside the alphabet, '=' included. Bits left over at the
// end are dropped: "Zg" carries 12 bits, of which 8 become "f" and 4 are discarded.
inline std::optional<std::string> base64url_decode(std::string_view in) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = val(c);
    if (v < 0) return std::nullopt;
    // Old bits are not cleared from acc. They shift out of the top, and the 0xFF mask below picks
    // just the byte that is due.
    acc = acc << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char(acc >> bits & 0xFF);
    }
  }
  return out;
}

// Gives the raw digest bytes, not hex, so the result may contain NULs and needs its explicit
// length.
inline std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

inline std::string mint_jwt(const nlohmann::json& claims, std::string_view secret) {
  std::string head = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string body = base64url_encode(claims.dump());
  // The signature covers the encoded text and not the JSON, so a checker can recompute it from the
  // token without serialising the claims again.
  std::string signing = head + "." + body;
  return signing + "." + base64url_encode(hmac_sha256(secret, signing));
}

struct JwtCheck {
  std::optional<nlohmann::json> claims;
  std::string error;  // empty when claims are set
  // Tells expiry apart from the other errors. It is also set when exp is present but not a number.
  bool expired = false;
};

// Signature, algorithm and expiry; the claims when all hold.
inline JwtCheck verify_jwt(std::string_view token, std::string_view secret) {
  auto d1 = token.find('.');
  // A missing first dot is passed on as npos, because npos + 1 would wrap to 0 and search from the
  // start again.
  auto d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos)
    return {std::nullopt, "Expected 3 parts in JWT; got fewer or more"};
  auto head = base64url_decode(token.substr(0, d1));
  auto body = base64url_decode(token.substr(d1 + 1, d2 - d1 - 1));
  auto sig = base64url_decode(token.substr(d2 + 1));
  if (!head || !body || !sig) return {std::nullopt, "JWT cryptographic operation failed"};
  // With exceptions off, bad JSON gives a discarded value, which the is_object() test then turns
  // away.
  auto h = nlohmann::json::parse(*head, nullptr, false);
  if (!h.is_object() || h.value("alg", "") != "HS256")
    return {std::nullopt, "Wrong or unsupported encoding algorithm"};
  std::string expected = hmac_sha256(secret, token.substr(0, d2));
  // CRYPTO_memcmp needs equal lengths, so the size is compared first. Its running time does not
  // depend on where the bytes differ.
  if (expected.size() != sig->size() || CRYPTO_memcmp(expected.data(), sig->data(), expected.size()) != 0)
    return {std::nullopt, "JWSError JWSInvalidSignature"};
  // The claims are parsed only once the signature holds.
  auto claims = nlohmann::json::parse(*body, nullptr, false);
  if (!claims.is_object()) return {std::nullopt, "JWT claims are not an object"};
  if (claims.contains("exp")) {
    // A token whose exp equals the current second has already expired; one without exp has no time
    // limit here.
    if (!claims["exp"].is_number() || claims["exp"].get<double>() <= double(std::time(nullptr)))
      return {std::nullopt, "JWT expired", true};
  }
  return {claims, ""};
}

}  // namespace kolvex::testbackend
