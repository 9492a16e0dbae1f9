/*
 * Fetches a web page and picks the fields of a preview card out of its text with plain searches
 * instead of an HTML parser. A request is checked and sent from the caller's thread, its body is
 * cut short once enough has arrived, and the response is then handed to the parse pool. There the
 * text is decoded, a range of it is chosen, and its tags are walked one by one, each value being
 * cut out and its entities decoded. Callbacks of one request share their state through shared
 * pointers made for that request, so concurrent fetches do not touch each other.
 */
#include "commands/og_metadata/og_metadata.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdint>

#include "lib/command.hpp"
#include "parser/fetch.hpp"
#include "support/http_text.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

#ifndef KOLVEX_SITE_ORIGIN
#define KOLVEX_SITE_ORIGIN "https://kolvex.app"
#endif

namespace kolvex::og_metadata {

namespace {

constexpr std::string_view kLogTarget = "kolvex_lib::commands::og_metadata";
// Counts bytes of decoded text. The rule that stops the download early is worked out from it, so a
// change here moves both.
constexpr std::size_t kScanLimit = 100000;
// Not asked of the page by the command; they keep a trickling or endless
// page from holding a task or memory without bound.
constexpr auto kTransferLimit = std::chrono::seconds(30);
// 5 * 1048576 = 5242880 bytes, used both as the request's own cap and as the size at which
// keep_reading stops.
constexpr std::size_t kMaxPageBytes = 5u << 20;

// Built on the first call; C++ makes that initialisation happen once even when threads race, and
// the reference stays valid afterwards.
const std::string& user_agent() {
  static const std::string ua =
      std::string("Mozilla/5.0 (compatible; kolvex/1.0; +") + KOLVEX_SITE_ORIGIN + ")";
  return ua;
}

// The first `limit` bytes of `text`, cut back to a character boundary.
std::string_view prefix_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte dropped, and it exists because the text is longer than the limit.
  // While it is a UTF-8 continuation byte the cut would split a character, so it moves back. With
  // a limit of 5 and "abcdé", whose last character fills bytes 4 and 5, the cut goes to 4 and
  // "abcd" is left.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

constexpr std::string_view kHeadEnd = "</head>";

// Where the first "</head>" at or after `from` begins, in any case of its
// letters.
std::size_t find_head_end(std::string_view text, std::size_t from = 0) {
  // All seven bytes have to match, so "</head >" is passed over. Going on at `at + 2` cannot skip
  // a match, since a match begins with "<" and the two bytes passed are "</".
  for (std::size_t at = text.find("</", from); at != std::string_view::npos; at = text.find("</", at + 2))
    if (ascii_iequals(text.substr(at, kHeadEnd.size()), kHeadEnd)) return at;
  return std::string_view::npos;
}

// Works on whole characters, so a two-byte no-break space is removed as one. ICU reports a
// malformed sequence as a negative value, which ends the trimming on that side and keeps the
// bytes. Offsets are 32-bit, so the view has to be shorter than 2 GiB.
std::string_view trim_unicode_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t begin = 0, end = static_cast<int32_t>(s.size());
  while (begin < end) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = i;
  }
  while (end > begin) {
    // U8_PREV moves `i` back to the start of the last character; `end` follows only if that
    // character is white space.
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, begin, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

std::optional<char32_t> parse_reference(std::string_view part) {
  unsigned radix = 10;
  if (!part.empty() && (part[0] == 'x' || part[0] == 'X')) {
    radix = 16;
    part.remove_prefix(1);
  }
  // The sign is looked for after the radix mark, so "x+41" is read as hexadecimal 41 while "+x41"
  // is refused at its "x".
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = radix == 16 ? hex_digit_value(c) : ascii_digit(c) ? c - '0' : -1;
    if (d < 0) return std::nullopt;
    value = value * radix + static_cast<unsigned>(d);
    // Checked after every digit, which keeps the value under 2^32 before the next multiplication,
    // so a long run of digits cannot wrap the 64-bit number.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  // Surrogates and numbers past the end of Unicode have no UTF-8 form: "x1F600" is accepted,
  // "xD83D" is not.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

namespace {

// One pass from left to right that does not look again at what it inserted: replacing "&amp;" in
// "&amp;amp;" leaves "&amp;". `from` must not be empty, since an empty match would never move
// `pos` forward.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string decode_numeric_references(std::string_view text) {
  // Replacing the first "&#...;" and searching again from the start is the
  // rule; as nothing before a replacement held "&#", the next reference can
  // only begin at the replaced character or the one before it, so the text is
  // read once: `out` is the part already settled, `rest` the part unread.
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    std::size_t consumed_from_out = 0;  // bytes of the "&#" already in `out`
    std::string_view after;             // the text right after "&#"
    if (out.size() >= 2 && out.ends_with("&#")) {
      // Both bytes came from earlier replacements. In "&#38;&#35;65;" the first two references put
      // "&" and "#" into `out`, and the unread "65;" then completes a reference that gives "A".
      consumed_from_out = 2;
      after = rest;
    } else if (!out.empty() && out.back() == '&' && rest.starts_with("#")) {
      // Only the "&" was produced by a replacement: "&#38;#65;" leaves "&" in `out` and "#65;"
      // unread, which together give "A".
      consumed_from_out = 1;
      after = rest.substr(1);
    } else {
      std::size_t hit = rest.find("&#");
      if (hit == std::string_view::npos) break;
      out.append(rest.substr(0, hit));
      rest.remove_prefix(hit);
      after = rest.substr(2);
    }
    std::size_t semi = after.find(';');
    // A reference without an end, or one that does not parse, ends the decoding altogether, and
    // what follows is copied as written: "&#zz;&#65;" comes back unchanged.
    if (semi == std::string_view::npos) break;
    auto c = parse_reference(after.substr(0, semi));
    if (!c) break;
    // Takes back the part of "&#" that was already in `out`, so that the character replaces the
    // whole reference.
    out.resize(out.size() - consumed_from_out);
    append_utf8(out, *c);
    rest = after.substr(semi + 1);
  }
  out.append(rest);
  return out;
}

}  // namespace

OrderedJson to_json(const OgMetadata& m) {
  OrderedJson j = OrderedJson::object();
  if (m.image) j["image"] = *m.image;
  if (m.title) j["title"] = *m.title;
  if (m.description) j["description"] = *m.description;
  if (m.siteName) j["siteName"] = *m.siteName;
  if (m.type) j["type"] = *m.type;
  if (m.url) j["url"] = *m.url;
  return j;
}

OrderedJson to_json(const OgMetadataResult& r) {
  OrderedJson j = OrderedJson::object();
  j["success"] = r.success;
  if (r.data) j["data"] = to_json(*r.data);
  if (r.error) j["error"] = *r.error;
  return j;
}

std::optional<std::string> extract_attribute(std::string_view tag, std::string_view name) {
  // The search runs on a lowered copy but the value is cut from the original, so its letters keep
  // their case. This relies on ASCII lowering leaving every byte at its offset.
  const std::string lowered = ascii_lower(tag);
  const std::string needle = ascii_lower(name);
  // Double quotes are tried over the whole tag before single ones. The value ends at the same kind
  // of quote that opened it, so content="It's" keeps its apostrophe. An unclosed value falls
  // through to the other kind.
  for (char quote : {'"', '\''}) {
    std::string pattern = needle + "=" + quote;
    std::size_t at = lowered.find(pattern);
    if (at == std::string::npos) continue;
    std::size_t start = at + pattern.size();
    std::size_t end = tag.find(quote, start);
    if (end == std::string_view::npos) continue;
    return std::string(tag.substr(start, end - start));
  }
  return std::nullopt;
}

std::string decode_html_entities(std::string_view text) {
  // The order matters, because each pass reads the result of the one before: "&amp;lt;" becomes
  // "&lt;" and then "<".
  std::string s = decode_numeric_references(text);
  s = replace_all(s, "&amp;", "&");
  s = replace_all(s, "&lt;", "<");
  s = replace_all(s, "&gt;", ">");
  s = replace_all(s, "&quot;", "\"");
  s = replace_all(s, "&apos;", "'");
  s = replace_all(s, "&nbsp;", " ");
  return s;
}

OgMetadata extract_og_metadata(std::string_view html, const Url& base) {
  OgMetadata m;
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = html.find("<meta", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = html.find('>', open);
    if (close == std::string_view::npos) break;
    std::string_view tag = html.substr(open, close - open + 1);
    // Moved on before the checks below, so each `continue` goes to the next tag instead of meeting
    // this one again.
    pos = close + 1;

    auto key = extract_attribute(tag, "property");
    if (!key) key = extract_attribute(tag, "name");
    if (!key) continue;
    auto content = extract_attribute(tag, "content");
    if (!content) continue;

    // The Open Graph and Twitter names share one field and rank equally, so the tag that comes
    // first in the page decides. An empty content also fills the field, and a later tag does not
    // replace it.
    auto first_wins = [&](std::optional<std::string>& field) {
      if (!field) field = decode_html_entities(*content);
    };
    auto last_wins = [&](std::optional<std::string>& field) { field = decode_html_entities(*content); };
    const std::string& k = *key;
    if (k == "og:image" || k == "twitter:image")
      first_wins(m.image);
    else if (k == "og:title" || k == "twitter:title")
      first_wins(m.title);
    else if (k == "og:description" || k == "twitter:description" || k == "description")
      first_wins(m.description);
    else if (k == "og:site_name")
      last_wins(m.siteName);
    else if (k == "og:type")
      last_wins(m.type);
    else if (k == "og:url")
      last_wins(m.url);
  }

  if (!m.title) {
    std::size_t open = html.find("<title");
    // A failed search is passed along as npos through all three steps, so the single test on `end`
    // covers a missing opening tag, ">" or closing tag.
    std::size_t gt = open == std::string_view::npos ? open : html.find('>', open);
    std::size_t end = gt == std::string_view::npos ? gt : html.find("</title>", gt + 1);
    if (end != std::string_view::npos) {
      // Trimmed before decoding, so white space written as a reference is kept, and a title of
      // nothing but spaces leaves the field unset.
      std::string_view inner = trim_unicode_space(html.substr(gt + 1, end - gt - 1));
      if (!inner.empty()) m.title = decode_html_entities(inner);
    }
  }

  // An empty image stays as it is: resolved, it would name the page itself.
  if (m.image && !m.image->starts_with("http://") && !m.image->starts_with("https://") &&
      !trim_unicode_space(*m.image).empty()) {
    // "/img/a.png" takes the scheme and host of the page. An address that cannot be resolved stays
    // as written.
    if (auto resolved = parse_url(*m.image, &base)) m.image = resolved->href();
  }
  return m;
}

OgMetadata extract_from_page(std::string_view text, const Url& base) {
  std::size_t head_end = find_head_end(text);
  std::string_view head =
      head_end != std::string_view::npos ? text.substr(0, head_end) : prefix_at_boundary(text, kScanLimit);
  OgMetadata m = extract_og_metadata(head, base);
  // Starts a new record instead of adding to the first, so after this pass every field comes from
  // the wider range, not just the image. It is skipped when the head was already the whole text.
  if (!m.image && head.size() < text.size())
    m = extract_og_metadata(prefix_at_boundary(text, kScanLimit), base);
  return m;
}

void fetch_og_metadata_internal(const std::shared_ptr<HttpClient>& client, const std::string& url,
                                std::function<void(Result<OgMetadata>)> done,
                                std::chrono::milliseconds response_wait) {
  auto parsed = parse_url(url);
  // This refusal and the next one call `done` on the calling thread, before the function returns.
  if (!parsed) return done(fail("Invalid URL: " + parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return done(fail("Only HTTP/HTTPS URLs are supported"));

  HttpRequest request;
  request.url = parsed->href();
  request.headers = {
      {"User-Agent", user_agent()},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.5"},
  };
  request.response_timeout = response_wait;
  request.timeout = kTransferLimit;
  request.max_body_bytes = kMaxPageBytes;
  // Set once a response has begun, so that the completion handler can tell a broken body from a
  // request that got no answer. Shared because both callbacks outlive this function.
  auto responded = std::make_shared<bool>(false);
  // An error status is answered without reading the page.
  request.on_response = [responded](const HttpResponse& head) {
    *responded = true;
    return head.status >= 200 && head.status <= 299;
  };

  // Stop reading once the page holds everything the scan can look at: the
  // text before the end of the head and the first 100000 bytes of text,
  // which even at two bytes per character (UTF-16) are in the first 200000
  // bytes. A page longer than kMaxPageBytes is read as its first
  // kMaxPageBytes: when they hold no end of the head, the scan reads them as
  // a page without one.
  struct HeadEnd {
    std::size_t searched = 0;
    bool found = false;
  };
  request.keep_reading = [head_end = std::make_shared<HeadEnd>()](std::string_view body) {
    if (!head_end->found) {
      // Steps back six bytes to catch a tag split between two arrivals. With 1000 bytes searched
      // it resumes at 994, the earliest place where a seven-byte tag could still have lacked its
      // last byte.
      std::size_t from = head_end->searched >= kHeadEnd.size() ? head_end->searched - kHeadEnd.size() + 1 : 0;
      head_end->found = find_head_end(body, from) != std::string_view::npos;
      head_end->searched = body.size();
    }
    if (body.size() >= kMaxPageBytes) return false;
    // With the head found, reading ends past 2 * 100000 + 7 = 200007 bytes. In a UTF-16 page the
    // raw bytes do not match the tag, so reading goes on to the size cap or the end of the page.
    return !(head_end->found && body.size() > 2 * kScanLimit + kHeadEnd.size());
  };
  // Rounded up for the message, so a wait of 1500 ms is reported as "2s".
  auto wait_seconds = std::chrono::ceil<std::chrono::seconds>(response_wait).count();
  client->send(std::move(request), [base = std::move(*parsed), responded, wait_seconds,
                                    done = std::move(done)](Result<HttpResponse> r) mutable {
    if (!r.ok()) {
      // Tested first, so that running out of time gets its own message; `responded` then sorts the
      // remaining failures.
      if (r.error() == kHttpNoResponseInTime)
        return done(fail("Timeout after " + std::to_string(wait_seconds) + "s"));
      if (*responded) return done(fail("Failed to read response: " + r.error()));
      return done(fail("HTTP request failed: " + r.error()));
    }
    if (r->status < 200 || r->status > 299) return done(fail("HTTP " + http_status_text(r->status)));
    // Decoding and scanning are work on the page's size: off the HTTP loop,
    // which every transfer of the program shares.
    parser::parse_executor().post(
        [base = std::move(base), response = std::move(r).value(), done = std::move(done)]() mutable {
          std::optional<std::string> charset;
          if (auto type = response.header("Content-Type")) charset = charset_of(*type);
          std::string text = decode_text(response.body, charset);
          // The decoded text is a separate string, so the raw body is released before the scan
          // instead of being held beside it.
          response.body = std::string();
          done(extract_from_page(text, base));
        });
  });
}

void fetch_og_metadata(const std::shared_ptr<HttpClient>& client, const std::string& url,
                       std::function<void(OgMetadataResult)> done) {
  // The address is logged without user-info, query and fragment.
  std::string shown = redact_url(url);
  log::info(kLogTarget, "Fetching OG metadata for: {}", shown);
  // `shown` is captured by value because the callback can run after this function has returned.
  // The result carries data on success and an error otherwise, not both.
  fetch_og_metadata_internal(client, url, [shown, done = std::move(done)](Result<OgMetadata> r) {
    OgMetadataResult result;
    if (r.ok()) {
      log::info(kLogTarget, "Successfully extracted OG metadata for: {}", shown);
      result.success = true;
      result.data = std::move(r).value();
    } else {
      log::warn(kLogTarget, "Failed to fetch OG metadata for {}: {}", shown, r.error());
      result.error = r.error();
    }
    done(std::move(result));
  });
}

}  // namespace kolvex::og_metadata

namespace kolvex {

void register_og_metadata_commands(CommandTable& table) {
  table.add(deferred_command(
      "fetch_og_metadata", {"url"},
      [](const std::string& url, const std::shared_ptr<HttpClient>& client, const Responder& reply) {
        // A failed fetch is still answered with an ordinary reply, whose "success" is false, so
        // the page reads the outcome from the record.
        og_metadata::fetch_og_metadata(client, url, [reply](const og_metadata::OgMetadataResult& r) {
          reply(Reply(og_metadata::to_json(r)));
        });
      }));
}

}  // namespace kolvex
