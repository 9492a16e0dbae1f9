/*
 * Reads the release manifest into a ReleaseEntry for one platform, stopping at the first required
 * field that is absent or malformed. The signature is only decoded from Base64 here, not verified.
 * The release comment is built from the parsed version and the platform, so that a signed comment
 * can be compared with what the manifest claimed.
 */
#include "update/manifest.hpp"

#include <sodium.h>

#include <vector>

#include "support/json.hpp"

namespace kolvex::update {

namespace {

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kHttps = "https://";
  if (url.size() <= kHttps.size()) return false;
  for (std::size_t i = 0; i < kHttps.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != kHttps[i]) return false;
  return true;
}

// A missing field and one of another type both give an empty string. The caller then rejects that
// for version, url and signature, but accepts it for notes and pub_date.
std::string string_field(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string_view current_platform() {
#if defined(__APPLE__)
#define KOLVEX_OS "darwin"
#else
#define KOLVEX_OS "linux"
#endif
#if defined(__x86_64__)
  return KOLVEX_OS "-x86_64";
#elif defined(__aarch64__)
  return KOLVEX_OS "-aarch64";
#else
  return KOLVEX_OS "-unknown";
#endif
#undef KOLVEX_OS
}

Result<ReleaseEntry> parse_manifest(std::string_view body, std::string_view platform) {
  // With exceptions turned off, bad JSON comes back as a discarded value.
  Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("the update manifest is not a JSON object");
  ReleaseEntry entry;
  entry.version_text = string_field(doc, "version");
  auto version = parse_semver(entry.version_text);
  if (!version) return fail("the update manifest has no valid version");
  entry.version = *version;
  entry.notes = string_field(doc, "notes");
  entry.pub_date = string_field(doc, "pub_date");
  auto platforms = doc.find("platforms");
  // contains has to run before operator[], which would insert a null member for an unknown key.
  if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(platform) ||
      !(*platforms)[std::string(platform)].is_object())
    return fail("the update manifest offers nothing for " + std::string(platform));
  const Json& p = (*platforms)[std::string(platform)];
  entry.url = string_field(p, "url");
  if (!starts_with_https(entry.url)) return fail("the update package address is not https");
  std::string sig = string_field(p, "signature");
  if (sig.empty()) return fail("the update manifest has no signature for the package");
  // Base64 turns four characters into at most three bytes, so the text's own length is room
  // enough.
  std::vector<unsigned char> raw(sig.size());
  std::size_t n = 0;
  if (sodium_base642bin(raw.data(), raw.size(), sig.data(), sig.size(), nullptr, &n, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("the package signature in the update manifest is not Base64");
  entry.signature_text.assign(reinterpret_cast<const char*>(raw.data()), n);
  return entry;
}

std::string release_comment(const SemVer& version, std::string_view platform) {
  return "kolvex " + version.to_string() + " " + std::string(platform);
}

bool comment_matches(std::string_view trusted_comment, const SemVer& version, std::string_view platform) {
  // The match is exact; even a trailing space fails it.
  return trusted_comment == release_comment(version, platform);
}

}  // namespace kolvex::update
