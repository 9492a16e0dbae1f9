/*
 * Turns one parsed feed entry into a FeedItem and filters finished items by category. map_entry
 * drives the rest: it moves the texts into the item first, then derives the snippet, the id and
 * the fallback picture from the item's own content, so those steps must follow the content
 * assignment. The picture and audio searches read the entry's media and links, which are therefore
 * not moved from before they run. apply_category_filter works afterwards on the categories stored
 * in the items.
 */
#include "parser/mapping.hpp"

#include <array>
#include <unordered_set>

#include "parser/unicode.hpp"
#include "support/siphash.hpp"

namespace kolvex::parser {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx; masking the top two bits tells them from a byte
// that starts a character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The value of name="..." in `tag`, taken from the first occurrence.
std::optional<std::string_view> double_quoted_attribute(std::string_view tag, std::string_view name) {
  // The quote is part of the needle, so a single-quoted or unquoted value gives nullopt. The
  // result is a view into `tag` and may be empty.
  std::string needle(name);
  needle += "=\"";
  const std::size_t at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(start, end - start);
}

bool ends_address(std::uint32_t cp) {
  return cp == '"' || cp == '\'' || cp == '<' || cp == '>' || is_white_space(cp);
}

std::optional<std::string> address_before_extension(std::string_view html, std::string_view ext) {
  const std::size_t at = html.find(ext);
  if (at == std::string_view::npos) return std::nullopt;
  // The search back for a scheme covers at most 200 bytes: with the extension at 350 it starts at
  // 150, at 120 it starts at 0. The start then moves off any continuation byte, so the window does
  // not begin inside a character.
  std::size_t start = at >= 200 ? at - 200 : 0;
  while (start < at && is_continuation(html[start])) ++start;
  const std::string_view window = html.substr(start, at + ext.size() - start);
  std::size_t found = window.rfind("https://");
  if (found == std::string_view::npos) found = window.rfind("http://");
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t begin = start + found;
  std::size_t end = begin;
  while (end < html.size()) {
    // Decoding advances a copy, so the delimiter itself stays outside the address.
    std::size_t next = end;
    if (ends_address(next_code_point(html, next))) break;
    end = next;
  }
  if (end == begin) return std::nullopt;
  return std::string(html.substr(begin, end - begin));
}

constexpr std::array<std::string_view, 8> kAudioPrefixes = {"audio/mpeg", "audio/mp3",  "audio/x-m4a",
                                                            "audio/aac",  "audio/mp4",  "audio/ogg",
                                                            "audio/wav",  "audio/x-wav"};

// Expects lower case. Matching by prefix also accepts a type with parameters, such as "audio/mpeg;
// codecs=mp3".
bool is_audio(const std::string& lowered_mime) {
  for (auto prefix : kAudioPrefixes)
    if (lowered_mime.starts_with(prefix)) return true;
  return false;
}

}  // namespace

// Printable ASCII but the markup brackets: characters a snippet keeps as they
// are, whatever surrounds them.
constexpr std::array<bool, 256> kKeptAscii = [] {
  std::array<bool, 256> kept{};
  for (int c = 0x21; c < 0x7F; ++c) kept[static_cast<std::size_t>(c)] = c != '<' && c != '>';
  return kept;
}();

std::string create_snippet(std::string_view text, std::size_t max_chars) {
  // Markup out, white space collapsed, characters counted as we go.
  std::string plain;
  // A UTF-8 character takes at most four bytes, so for 200 characters 808 bytes are enough, or
  // fewer when the text is shorter.
  plain.reserve(std::min<std::size_t>(text.size(), max_chars * 4 + 8));
  std::size_t kept = 0;                 // characters in `plain`
  std::size_t cut = std::string::npos;  // where the first character past max_chars would start
  // Fails only when one more character arrives at the limit. A text of exactly max_chars leaves
  // `cut` unset and is returned without "...".
  const auto keep = [&](std::string_view c) {
    if (kept == max_chars) {
      cut = plain.size();
      return false;
    }
    plain.append(c);
    ++kept;
    return true;
  };
  bool pending_space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of ASCII that is kept as it is goes in at once, as far as it fits.
    if (kKeptAscii[static_cast<unsigned char>(text[i])]) {
      if (pending_space && !keep(" ")) break;
      pending_space = false;
      // Looks one character past the room left, which is how an overflow shows. With 195 of 200
      // kept, a run of 5 fits, while a run of 6 makes 201: five are appended and the text is cut.
      const std::size_t limit = std::min(text.size(), i + (max_chars - kept) + 1);
      std::size_t run = i;
      while (run < limit && kKeptAscii[static_cast<unsigned char>(text[run])]) ++run;
      if (kept + (run - i) > max_chars) {
        plain.append(text.substr(i, max_chars - kept));
        cut = plain.size();
        break;
      }
      plain.append(text.substr(i, run - i));
      kept += run - i;
      i = run;
      continue;
    }
    const std::size_t start = i;
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    const std::uint32_t cp = byte < 0x80 ? (++i, byte) : next_code_point(text, i);
    if (cp == '<') {
      // No multi-byte sequence holds a '>' byte: the tag ends at the next one.
      const std::size_t close = text.find('>', i);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (cp == '>') continue;
    if (is_white_space(cp)) {
      // A space is only noted here and written before the next kept character, so leading and
      // trailing white space never reach the snippet.
      pending_space = !plain.empty();
      continue;
    }
    if (pending_space) {
      if (!keep(" ")) break;
      pending_space = false;
    }
    if (!keep(text.substr(start, i - start))) break;
  }
  if (cut == std::string::npos) return plain;
  // With a limit of 9, "one two three" is held as "one two t" and becomes "one two...". The dots
  // come on top of max_chars; a head without a space is kept whole.
  std::string_view head = std::string_view(plain).substr(0, cut);
  const std::size_t space = head.rfind(' ');
  if (space != std::string_view::npos) head = head.substr(0, space);
  std::string out(head);
  out += "...";
  return out;
}

// The texts are joined without a separator, so changing their order or form changes the ids of
// items already known.
std::string generate_item_id(std::string_view link, std::string_view title, std::string_view pub_date) {
  std::string bytes;
  bytes.reserve(link.size() + title.size() + pub_date.size());
  bytes.append(link).append(title).append(pub_date);
  return hash_hex(siphash13_text(bytes));
}

// Each object's content is tried before its thumbnails, and both before the next object. The
// extension may stand anywhere in the address, so "photo.jpg?w=600" counts without an image type.
std::optional<std::string> extract_image_url(const ParsedEntry& entry) {
  static constexpr std::array<std::string_view, 4> extensions = {".jpg", ".jpeg", ".png", ".webp"};
  for (const MediaObject& object : entry.media) {
    for (const MediaContent& item : object.content) {
      if (!item.url) continue;
      if (item.mime && item.mime->starts_with("image/")) return item.url;
      for (auto ext : extensions)
        if (item.url->find(ext) != std::string::npos) return item.url;
    }
    if (!object.thumbnails.empty()) return object.thumbnails.front();
  }
  return std::nullopt;
}

std::optional<std::string> extract_image_from_html(std::string_view html) {
  // Without a closed <img tag there is no picture at all; the address search below is not reached.
  const std::size_t open = html.find("<img");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = html.find('>', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view tag = html.substr(open, close + 1 - open);
  // Lazy-load names come first because src then often holds a placeholder. Empty and inline
  // "data:" values fall through to the next name.
  for (std::string_view name : {"data-lazy-src", "data-src", "data-original", "src"}) {
    auto value = double_quoted_attribute(tag, name);
    if (value && !value->empty() && !value->starts_with("data:")) return std::string(*value);
  }
  // This searches the whole text, not just the tag, and the order of extensions decides: a .jpg
  // address wins over an earlier .png.
  for (std::string_view ext : {".jpg", ".jpeg", ".png", ".gif", ".webp"})
    if (auto address = address_before_extension(html, ext)) return address;
  return std::nullopt;
}

// A file without a declared type is skipped, whatever its address looks like. The type is stored
// in lower case.
std::optional<FeedEnclosure> extract_audio_enclosure(const ParsedEntry& entry) {
  for (const MediaObject& object : entry.media) {
    for (const MediaContent& item : object.content) {
      if (!item.url || !item.mime) continue;
      std::string type = full_lower(*item.mime);
      if (is_audio(type)) return FeedEnclosure{*item.url, std::move(type), item.size};
    }
  }
  for (const ParsedLink& link : entry.links) {
    if (link.rel != "enclosure" || !link.mime) continue;
    std::string type = full_lower(*link.mime);
    if (is_audio(type)) return FeedEnclosure{link.href, std::move(type), link.length};
  }
  return std::nullopt;
}

FeedItem map_entry(ParsedEntry entry, const FeedSource& source, Instant undated_time) {
  FeedItem item;
  item.title = std::move(entry.title).value_or("");
  // Copied rather than moved, since extract_audio_enclosure reads the links again below.
  item.link = entry.links.empty() ? std::string() : entry.links.front().href;
  // A dated entry's id hashes the formatted date, so the output of format_rfc3339 is part of the
  // item's identity.
  const bool dated = entry.published || entry.updated;
  item.pubDate = format_rfc3339(entry.published ? *entry.published
                                : entry.updated ? *entry.updated
                                                : undated_time);
  // A content body that is present wins over the summary even when it is empty.
  item.content = entry.content_body ? std::move(*entry.content_body) : std::move(entry.summary).value_or("");
  item.contentSnippet = create_snippet(item.content, 200);
  // The stand-in date changes between fetches; an undated entry's id rests on
  // what the entry itself says, so it stays the same item.
  item.id = dated ? generate_item_id(item.link, item.title, item.pubDate)
                  : generate_item_id(item.link, item.title, entry.guid ? *entry.guid : item.content);
  item.source = source.name;
  item.sourceCategory = source.category;
  item.imageUrl = extract_image_url(entry);
  // OgOnly rules out just the search in the HTML; a picture from the media objects is still taken.
  if (!item.imageUrl && source.imageExtraction != ImageExtraction::OgOnly)
    item.imageUrl = extract_image_from_html(item.content);
  item.imageExtraction = source.imageExtraction;
  if (!entry.authors.empty()) item.author = std::move(entry.authors.front());
  item.enclosure = extract_audio_enclosure(entry);
  item.categories = std::move(entry.categories);
  return item;
}

std::vector<FeedItem> apply_category_filter(std::vector<FeedItem> items,
                                            const std::optional<std::vector<std::string>>& filter) {
  if (!filter || filter->empty()) return items;
  std::unordered_set<std::string> wanted;
  // Lowered once here, so each item category costs one lowering and one lookup.
  for (const auto& text : *filter) wanted.insert(full_lower(text));
  std::vector<FeedItem> kept;
  for (auto& item : items) {
    // An item without categories never passes an active filter. Kept items stay in their order,
    // and the break moves each one at most once.
    bool pass = false;
    for (const auto& category : item.categories)
      if (wanted.count(full_lower(category))) {
        pass = true;
        break;
      }
    if (pass) kept.push_back(std::move(item));
  }
  return kept;
}

}  // namespace kolvex::parser
