// Fuzzes the page scans: entity decoding (against a literal, restart-from-
// the-start reading of its rule), attribute reading and the record
// extraction, with the sanitizers watching.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands/og_metadata/og_metadata.hpp"
#include "support/http_text.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace {

using namespace kolvex;

// Works left to right and does not search the inserted text again. The searched text must not be
// empty, or the position would never advance.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t pos = 0, hit;
  while ((hit = s.find(from, pos)) != std::string::npos) {
    out += s.substr(pos, hit - pos) + to;
    pos = hit + from.size();
  }
  return out + s.substr(pos);
}

// The rule read literally: quadratic, so only for short inputs.
std::string literal_decode(std::string s) {
  // Each turn searches from the start again, so a decoded character can complete a new reference:
  // with 38 read as "&", "&#38;#65;" becomes "&#65;" and is decoded once more.
  for (;;) {
    auto amp = s.find("&#");
    if (amp == std::string::npos) break;
    auto semi = s.find(';', amp + 2);
    if (semi == std::string::npos) break;
    auto c = og_metadata::parse_reference(std::string_view(s).substr(amp + 2, semi - amp - 2));
    // This ends the loop instead of skipping ahead: one unreadable reference leaves all later
    // numeric ones undecoded.
    if (!c) break;
    std::string head = s.substr(0, amp);
    append_utf8(head, *c);
    s = head + s.substr(semi + 1);
  }
  // The order matters: with "&amp;" first, "&amp;lt;" becomes "&lt;" and then "<". Numeric
  // references are already done, so "&amp;#65;" ends as "&#65;".
  for (auto [from, to] : {std::pair{"&amp;", "&"},
                          {"&lt;", "<"},
                          {"&gt;", ">"},
                          {"&quot;", "\""},
                          {"&apos;", "'"},
                          {"&nbsp;", " "}})
    s = replace_all(s, from, to);
  return s;
}

bool valid_utf8(std::string_view s) { return repair_utf8(s) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  std::string decoded = og_metadata::decode_html_entities(raw);
  if (size <= 512 && decoded != literal_decode(std::string(raw))) std::abort();
  // Valid output is demanded only for valid input, so bytes that were already broken do not count
  // as a decoder failure.
  if (valid_utf8(raw) && !valid_utf8(decoded)) std::abort();

  (void)og_metadata::extract_attribute(raw, "content");

  // Undecodable bytes become U+FFFD, never a charset's own substitute (U+001A).
  if (raw.find('\x1A') == std::string_view::npos)
    for (const char* label : {"shift_jis", "euc-jp", "windows-1251", "gbk"})
      if (decode_text(raw, std::string_view(label)).find('\x1A') != std::string::npos) std::abort();

  // The base is parsed on the first input and kept for all later ones, since the fuzzer calls this
  // function again and again in one process.
  static const Url base = *parse_url("https://example.com/a/b/page.html?x=1");
  std::string text = decode_text(raw, std::nullopt);
  og_metadata::OgMetadata m = og_metadata::extract_from_page(text, base);
  std::string json = dump_compact(og_metadata::to_json(og_metadata::OgMetadataResult{true, m, std::nullopt}));
  if (json.empty()) std::abort();
  return 0;
}
