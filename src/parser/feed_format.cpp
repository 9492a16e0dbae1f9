#include "parser/feed_format.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <pugixml.hpp>
#include <unordered_map>

#include "parser/text_prep.hpp"
#include "support/json.hpp"
#include "support/url.hpp"

namespace kolvex::parser {
namespace {

constexpr std::string_view kAtom10 = "http://www.w3.org/2005/Atom";
constexpr std::string_view kAtom03 = "http://purl.org/atom/ns#";
constexpr std::string_view kContent = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kDcTerms = "http://purl.org/dc/terms/";
constexpr std::string_view kMedia = "http://search.yahoo.com/mrss/";
constexpr std::string_view kItunes = "http://www.itunes.com/dtds/podcast-1.0.dtd";
constexpr std::string_view kXhtml = "http://www.w3.org/1999/xhtml";

enum class Ns { None, Rss, Atom, Content, Dc, DcTerms, Media, Itunes, Xhtml, Other };

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Ns ns_from_uri(std::string_view uri) {
  if (uri.empty()) return Ns::None;
  if (uri == kAtom10 || uri == kAtom03) return Ns::Atom;
  if (uri == kContent) return Ns::Content;
  if (uri == kDc) return Ns::Dc;
  if (uri == kDcTerms) return Ns::DcTerms;
  if (uri == kMedia || uri == "http://search.yahoo.com/mrss") return Ns::Media;
  if (iequals(uri, kItunes)) return Ns::Itunes;
  if (uri == kXhtml) return Ns::Xhtml;
  if (uri == "http://purl.org/rss/1.0/" || uri == "http://my.netscape.com/rdf/simple/0.9/" ||
      uri.starts_with("http://backend.userland.com/rss") || uri == "http://purl.org/net/rss1.1#")
    return Ns::Rss;
  return Ns::Other;
}

// Namespaces of undeclared prefixes that sloppy feeds use anyway.
Ns ns_from_conventional_prefix(std::string_view prefix) {
  if (prefix == "media") return Ns::Media;
  if (prefix == "itunes") return Ns::Itunes;
  if (prefix == "dc") return Ns::Dc;
  if (prefix == "dcterms") return Ns::DcTerms;
  if (prefix == "content") return Ns::Content;
  if (prefix == "atom" || prefix == "atom10") return Ns::Atom;
  return Ns::Other;
}

struct QName {
  Ns ns;
  std::string_view local;
};

std::string_view local_name(const pugi::xml_node& node) {
  const std::string_view full = node.name();
  const std::size_t colon = full.find(':');
  return colon == std::string_view::npos ? full : full.substr(colon + 1);
}

// The namespace bindings and xml:base of one element, read once, chained to
// its parent's. Readers descend only a few levels, so a lookup walks a short
// chain of hash maps however many declarations or attributes a feed holds.
class Scope {
 public:
  // The scope outside the document element: `base` is the feed's address.
  explicit Scope(std::string_view base) : base_(base) {}

  Scope(const pugi::xml_node& element, const Scope& parent) : parent_(&parent), base_(parent.base_) {
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (name == "xmlns")
        default_ns_ = ns_from_uri(a.value());
      else if (name.starts_with("xmlns:"))
        prefixes_.try_emplace(name.substr(6), ns_from_uri(a.value()));
      else if (name == "xml:base")
        base_ = parent.resolve(a.value());
    }
  }

  // An element among this scope's children: its own declarations first.
  QName name_of(const pugi::xml_node& child) const {
    const std::string_view full = child.name();
    const std::size_t colon = full.find(':');
    const std::string_view prefix =
        colon == std::string_view::npos ? std::string_view{} : full.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? full : full.substr(colon + 1);
    for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (prefix.empty()
              ? name == "xmlns"
              : (name.size() == 6 + prefix.size() && name.starts_with("xmlns:") && name.substr(6) == prefix))
        return {ns_from_uri(a.value()), local};
    }
    for (const Scope* s = this; s; s = s->parent_) {
      if (prefix.empty()) {
        if (s->default_ns_) return {*s->default_ns_, local};
      } else if (auto it = s->prefixes_.find(prefix); it != s->prefixes_.end()) {
        return {it->second, local};
      }
    }
    return {prefix.empty() ? Ns::None : ns_from_conventional_prefix(prefix), local};
  }

  // The base for an address written on `child` (its own xml:base counts).
  std::string base_for(const pugi::xml_node& child) const {
    if (const pugi::xml_attribute own = child.attribute("xml:base")) return resolve(own.value());
    return base_;
  }

  // `reference` made absolute against this scope's base when it is relative.
  std::string resolve(std::string_view reference) const { return resolve_against(reference, base_); }

  static std::string resolve_against(std::string_view reference, const std::string& base) {
    if (reference.empty()) return base;
    if (base.empty() || parse_url(reference).ok()) return std::string(reference);
    if (auto resolved = resolve_url(reference, base); resolved.ok()) return std::move(resolved).value();
    return std::string(reference);
  }

 private:
  const Scope* parent_ = nullptr;
  std::optional<Ns> default_ns_;
  std::unordered_map<std::string_view, Ns> prefixes_;
  std::string base_;
};

// A media address in absolute, normalised form; relative ones are resolved
// against the base in effect and dropped when that is impossible.
std::optional<std::string> absolute_url(const std::string& raw, const std::string& base) {
  if (raw.empty()) return std::nullopt;
  if (auto url = parse_url(raw); url.ok()) return url->href();
  if (base.empty()) return std::nullopt;
  if (auto resolved = resolve_url(raw, base); resolved.ok()) return std::move(resolved).value();
  return std::nullopt;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && is_xml_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The markup of a node's children, as text.
std::string inner_markup(const pugi::xml_node& node) {
  StringWriter w;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
    child.print(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return w.out;
}

// Text content: character data and CDATA merged. Raw markup children (HTML
// pasted unescaped into a description) are kept as markup text.
std::string text_of(const pugi::xml_node& node) {
  bool has_element = false;
  std::string out;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      out += child.value();
    else if (child.type() == pugi::node_element)
      has_element = true;
  }
  if (has_element) return trimmed(inner_markup(node));
  // In place: an article body is not copied once more.
  std::size_t end = out.size();
  while (end > 0 && is_xml_space(out[end - 1])) --end;
  out.resize(end);
  std::size_t start = 0;
  while (start < out.size() && is_xml_space(out[start])) ++start;
  out.erase(0, start);
  return out;
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

bool holds_markup(std::string_view text) {
  for (std::size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size();
       at = text.find('<', at + 1)) {
    const char next = text[at + 1];
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/') return true;
  }
  return false;
}

// A title shows as plain text: markup that a feed wrapped in CDATA or left
// raw is reduced to its text. Characters that arrived as references are
// text already.
std::optional<std::string> title_text(const pugi::xml_node& node) {
  bool markup = false;
  for (pugi::xml_node child = node.first_child(); child && !markup; child = child.next_sibling())
    markup = child.type() == pugi::node_element ||
             (child.type() == pugi::node_cdata && holds_markup(child.value()));
  std::string text = text_of(node);
  if (markup) text = trimmed(html_to_text(text));
  return text;
}

std::string base64_decoded(std::string_view text) {
  static const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) continue;  // line breaks, padding
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  std::string out;
  append_valid_utf8(out, bytes);
  return out;
}

// Inline XHTML: Atom 1.0's type "xhtml", or Atom 0.3's MIME type in its
// default mode "xml".
bool is_atom_xhtml(const pugi::xml_node& node) {
  const std::string_view type = node.attribute("type").value();
  if (type == "xhtml") return true;
  const std::string_view mode = node.attribute("mode").value();
  return type == "application/xhtml+xml" && (mode.empty() || mode == "xml");
}

// Atom text constructs: xhtml keeps the markup inside its wrapper div, which
// is not part of the text; base64 content (mode="base64") is decoded.
std::string atom_text(const pugi::xml_node& node) {
  if (is_atom_xhtml(node)) {
    pugi::xml_node div;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) {
        if (!div && local_name(child) == "div")
          div = child;
        else
          div = pugi::xml_node();
      }
    }
    return trimmed(inner_markup(div ? div : node));
  }
  if (std::string_view(node.attribute("mode").value()) == "base64")
    return trimmed(base64_decoded(text_of(node)));
  return text_of(node);
}

// An Atom title: html and xhtml titles are markup, shown as their text.
std::string atom_title(const pugi::xml_node& node) {
  const std::string_view type = node.attribute("type").value();
  std::string text = atom_text(node);
  if (type == "html" || type == "text/html" || is_atom_xhtml(node)) return trimmed(html_to_text(text));
  return text;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$&^_.+-*'~`|%", c) != nullptr;
}

// "type/subtype[;params]", trimmed, case kept; anything else is no type.
std::optional<std::string> parse_mime(std::string_view text) {
  std::string t = trimmed(text);
  const std::size_t slash = t.find('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  std::size_t end = t.find(';');
  std::string_view essence = std::string_view(t).substr(0, end);
  while (!essence.empty() && is_xml_space(essence.back())) essence.remove_suffix(1);
  if (slash + 1 >= essence.size()) return std::nullopt;
  for (std::size_t i = 0; i < essence.size(); ++i)
    if (i != slash && !is_token_char(essence[i])) return std::nullopt;
  return t;
}

// Link addresses stay as written unless relative, which only the base in
// effect (xml:base, else the feed's own address) can make usable.
std::string link_href(const Scope& scope, const pugi::xml_node& node, const std::string& href) {
  return Scope::resolve_against(href, scope.base_for(node));
}

MediaContent media_content(const Scope& scope, const pugi::xml_node& node, const char* url_attr,
                           const char* size_attr) {
  MediaContent c;
  const pugi::xml_attribute url = node.attribute(url_attr);
  if (url) c.url = absolute_url(trimmed(url.value()), scope.base_for(node));
  if (const pugi::xml_attribute type = node.attribute("type")) c.mime = parse_mime(type.value());
  if (const pugi::xml_attribute size = node.attribute(size_attr)) c.size = parse_count(size.value());
  return c;
}

void add_thumbnail(const pugi::xml_node& node, MediaObject& obj) {
  std::string url = trimmed(node.attribute("url").value());
  if (!url.empty()) obj.thumbnails.push_back(std::move(url));
}

// What media elements say about the entry beyond its pictures and files.
struct MediaText {
  std::optional<std::string> title, description;
};

// media:content (with its nested elements), media:thumbnail, media:title or
// media:description, a child of `scope`'s element, into `obj`.
void read_media(const Scope& scope, const pugi::xml_node& node, const QName& name, MediaObject& obj,
                MediaText& text) {
  if (name.local == "content") {
    obj.content.push_back(media_content(scope, node, "url", "fileSize"));
    const Scope inner_scope(node, scope);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const QName inner = inner_scope.name_of(child);
      if (inner.ns == Ns::Media && inner.local != "content") read_media(inner_scope, child, inner, obj, text);
    }
  } else if (name.local == "thumbnail") {
    add_thumbnail(node, obj);
  } else if (name.local == "title") {
    if (!text.title) text.title = non_empty(text_of(node));
  } else if (name.local == "description") {
    if (!text.description) text.description = non_empty(text_of(node));
  }
}

MediaObject media_group(const Scope& scope, const pugi::xml_node& group, MediaText& text) {
  MediaObject obj;
  const Scope group_scope(group, scope);
  for (pugi::xml_node child = group.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = group_scope.name_of(child);
    if (name.ns == Ns::Media && name.local != "group") read_media(group_scope, child, name, obj, text);
  }
  return obj;
}

// Media RSS elements and itunes:image, which RSS items and Atom entries
// carry alike; false when `child` is neither.
bool read_pictures_and_media(const Scope& scope, const pugi::xml_node& child, const QName& name,
                             ParsedEntry& entry, MediaObject& loose, MediaText& text) {
  if (name.ns == Ns::Media) {
    if (name.local == "group")
      entry.media.push_back(media_group(scope, child, text));
    else
      read_media(scope, child, name, loose, text);
    return true;
  }
  if (name.ns == Ns::Itunes && name.local == "image") {
    std::string href = trimmed(child.attribute("href").value());
    if (!href.empty()) loose.thumbnails.push_back(std::move(href));
    return true;
  }
  return false;
}

void add_author(std::vector<std::string>& authors, std::string name) {
  if (!name.empty() && authors.size() < kMaxEntryAuthors) authors.push_back(std::move(name));
}

void add_author(ParsedEntry& entry, std::string name) { add_author(entry.authors, std::move(name)); }

// An entry without authors of its own is the feed's: it takes the first of
// them, as that is all an item shows.
void add_feed_author(ParsedEntry& entry, const std::vector<std::string>& feed_authors) {
  if (entry.authors.empty() && !feed_authors.empty()) entry.authors.push_back(feed_authors.front());
}

// RSS <author> is "address (Name)" by the book and "Name (address)" in the
// wild: the part that is no mail address is the name.
std::string rss_author_name(std::string text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close <= open + 1) return text;
  std::string inside = trimmed(std::string_view(text).substr(open + 1, close - open - 1));
  std::string outside = trimmed(std::string_view(text).substr(0, open));
  if (!outside.empty() && outside.find('@') == std::string::npos && inside.find('@') != std::string::npos)
    return outside;
  return inside;
}

void add_category(ParsedEntry& entry, std::string term) {
  if (!term.empty()) entry.categories.push_back(std::move(term));
}

void finish_media(ParsedEntry& entry, MediaObject loose) {
  if (!loose.content.empty() || !loose.thumbnails.empty()) entry.media.push_back(std::move(loose));
}

ParsedLink atom_link(const Scope& scope, const pugi::xml_node& node) {
  ParsedLink link;
  link.href = trimmed(node.attribute("href").value());
  if (!link.href.empty()) link.href = link_href(scope, node, link.href);
  if (const pugi::xml_attribute rel = node.attribute("rel")) link.rel = trimmed(rel.value());
  if (const pugi::xml_attribute type = node.attribute("type")) link.mime = parse_mime(type.value());
  if (const pugi::xml_attribute length = node.attribute("length")) link.length = parse_count(length.value());
  return link;
}

bool is_rss(Ns ns) { return ns == Ns::None || ns == Ns::Rss; }

bool is_address(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

// Reads `item`, a child of `parent`.
ParsedEntry read_rss_item(const Scope& parent, const pugi::xml_node& item, const std::stop_token& stop) {
  ParsedEntry entry;
  MediaObject loose;
  MediaText media_text;
  const Scope scope(item, parent);
  std::optional<std::string> description, dc_description, itunes_summary, itunes_author, dc_title;
  std::optional<std::string> guid_link;
  std::optional<Instant> issued;
  std::size_t steps = 0;
  for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if ((++steps & 0x3FF) == 0 && stop.stop_requested()) break;
    const QName name = scope.name_of(child);
    if (is_rss(name.ns)) {
      if (name.local == "title") {
        if (!entry.title) entry.title = title_text(child);
      } else if (name.local == "link") {
        std::string href = text_of(child);
        if (href.empty()) href = trimmed(child.attribute("href").value());
        if (!href.empty()) entry.links.push_back({link_href(scope, child, href), {}, {}, {}});
      } else if (name.local == "description") {
        if (!description) description = text_of(child);
      } else if (name.local == "pubDate") {
        if (auto t = parse_feed_date(child.text().get())) entry.published = t;
      } else if (name.local == "author") {
        add_author(entry, rss_author_name(text_of(child)));
      } else if (name.local == "category") {
        add_category(entry, text_of(child));
      } else if (name.local == "enclosure") {
        loose.content.push_back(media_content(scope, child, "url", "length"));
      } else if (name.local == "guid") {
        std::string text = text_of(child);
        if (!text.empty() && !entry.guid) entry.guid = text;
        const std::string_view permalink = child.attribute("isPermaLink").value();
        if (permalink != "false" && is_address(text)) guid_link = std::move(text);
      }
    } else if (name.ns == Ns::Content && name.local == "encoded") {
      if (!entry.content_body) entry.content_body = non_empty(text_of(child));
    } else if (name.ns == Ns::Dc) {
      if (name.local == "date") {
        if (auto t = parse_feed_date(child.text().get())) entry.published = t;
      } else if (name.local == "creator" || name.local == "author") {
        add_author(entry, text_of(child));
      } else if (name.local == "subject") {
        add_category(entry, text_of(child));
      } else if (name.local == "description") {
        if (!dc_description) dc_description = text_of(child);
      } else if (name.local == "title") {
        if (!dc_title) dc_title = title_text(child);
      }
    } else if (name.ns == Ns::DcTerms) {
      if (name.local == "modified") {
        if (auto t = parse_feed_date(child.text().get())) entry.updated = t;
      } else if (name.local == "issued" || name.local == "created") {
        if (!issued) issued = parse_feed_date(child.text().get());
      }
    } else if (name.ns == Ns::Atom) {
      if (name.local == "link")
        entry.links.push_back(atom_link(scope, child));
      else if (name.local == "updated") {
        if (auto t = parse_feed_date(child.text().get())) entry.updated = t;
      } else if (name.local == "published") {
        if (!entry.published)
          if (auto t = parse_feed_date(child.text().get())) entry.published = t;
      }
    } else if (read_pictures_and_media(scope, child, name, entry, loose, media_text)) {
    } else if (name.ns == Ns::Itunes) {
      if (name.local == "author" && !itunes_author) {
        itunes_author = text_of(child);
      } else if (name.local == "summary" && !itunes_summary) {
        itunes_summary = text_of(child);
      }
    }
  }
  if (entry.links.empty() && guid_link) entry.links.push_back({std::move(*guid_link), {}, {}, {}});
  if (!entry.title) entry.title = dc_title ? dc_title : media_text.title;
  if (!entry.published) entry.published = issued;
  // The first of these that says something is the summary.
  for (auto* candidate : {&description, &dc_description, &itunes_summary, &media_text.description}) {
    if (*candidate && !(*candidate)->empty()) {
      entry.summary = std::move(*candidate);
      break;
    }
  }
  if (entry.authors.empty() && itunes_author) add_author(entry, std::move(*itunes_author));
  finish_media(entry, std::move(loose));
  return entry;
}

// Reads `node`, a child of `parent`.
ParsedEntry read_atom_entry(const Scope& parent, const pugi::xml_node& node,
                            const std::vector<std::string>& feed_authors, const std::stop_token& stop) {
  ParsedEntry entry;
  MediaObject loose;
  MediaText media_text;
  const Scope scope(node, parent);
  std::optional<std::string> dc_title, itunes_summary;
  std::string atom_id;
  std::size_t steps = 0;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    if ((++steps & 0x3FF) == 0 && stop.stop_requested()) break;
    const QName name = scope.name_of(child);
    if (name.ns == Ns::Atom || name.ns == Ns::None) {
      if (name.local == "title") {
        if (!entry.title) entry.title = atom_title(child);
      } else if (name.local == "link") {
        ParsedLink link = atom_link(scope, child);
        if (!link.href.empty()) entry.links.push_back(std::move(link));
      } else if (name.local == "published" || name.local == "issued" || name.local == "pubDate") {
        if (auto t = parse_feed_date(child.text().get())) entry.published = t;
      } else if (name.local == "updated" || name.local == "modified") {
        if (auto t = parse_feed_date(child.text().get())) entry.updated = t;
      } else if (name.local == "content") {
        // Content given by reference (src) has no body of its own.
        if (!child.attribute("src") && !entry.content_body) entry.content_body = non_empty(atom_text(child));
      } else if (name.local == "summary") {
        if (!entry.summary) entry.summary = non_empty(atom_text(child));
      } else if (name.local == "author") {
        const Scope author_scope(child, scope);
        for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling())
          if (part.type() == pugi::node_element && local_name(part) == "name")
            add_author(entry, text_of(part));
      } else if (name.local == "category") {
        add_category(entry, trimmed(child.attribute("term").value()));
      } else if (name.local == "id") {
        atom_id = text_of(child);
      }
    } else if (read_pictures_and_media(scope, child, name, entry, loose, media_text)) {
    } else if (name.ns == Ns::Itunes) {
      if (name.local == "summary" && !itunes_summary) {
        itunes_summary = non_empty(text_of(child));
      }
    } else if (name.ns == Ns::Dc) {
      if (name.local == "creator" || name.local == "author")
        add_author(entry, text_of(child));
      else if (name.local == "title" && !dc_title)
        dc_title = title_text(child);
      else if (name.local == "date" && !entry.published)
        entry.published = parse_feed_date(child.text().get());
    } else if (name.ns == Ns::DcTerms && (name.local == "issued" || name.local == "created")) {
      if (!entry.published) entry.published = parse_feed_date(child.text().get());
    }
  }
  if (!atom_id.empty()) entry.guid = atom_id;
  // An entry without links whose id is an address points there.
  if (entry.links.empty() && is_address(atom_id))
    entry.links.push_back({std::move(atom_id), std::nullopt, std::nullopt, std::nullopt});
  if (!entry.title) entry.title = dc_title ? dc_title : media_text.title;
  if (!entry.summary) entry.summary = itunes_summary ? itunes_summary : media_text.description;
  add_feed_author(entry, feed_authors);
  finish_media(entry, std::move(loose));
  return entry;
}

// A document whose entries are parsed one at a time. The document itself is
// parsed with each entry's content left out (its skeleton); an entry's own
// text is parsed when it is read, into a tree that the next entry replaces.
// So however many entries a feed has, one entry's tree exists at a time.
class Entries {
 public:
  explicit Entries(const RepairedXml& doc) : doc_(doc) {
    std::size_t removed = 0;
    for (const EntrySpan& e : doc.entries) removed += e.close - e.content;
    skeleton_.reserve(doc.text.size() - removed);
    std::size_t from = 0;
    for (const EntrySpan& e : doc.entries) {
      skeleton_.append(doc.text, from, e.begin - from);
      at_.push_back(skeleton_.size());
      skeleton_.append(doc.text, e.begin, e.content - e.begin);
      skeleton_.append(doc.text, e.close, e.end - e.close);
      from = e.end;
    }
    skeleton_.append(doc.text, from);
    read_.assign(doc.entries.size(), false);
  }

  // Parses the skeleton; its tree lives as long as this object.
  pugi::xml_parse_result parse(pugi::xml_document& skeleton) {
    return skeleton.load_buffer_inplace(skeleton_.data(), skeleton_.size(), pugi::parse_default,
                                        pugi::encoding_utf8);
  }

  // The entry whose skeleton element is `node`, parsed whole; an empty node
  // when its text cannot be read whole. Invalidates the previous entry.
  pugi::xml_node open(const pugi::xml_node& node) {
    const std::size_t at = static_cast<std::size_t>(node.name() - skeleton_.data()) - 1;
    const auto it = std::lower_bound(at_.begin(), at_.end(), at);
    if (it == at_.end() || *it != at) return node;  // not an entry: whole in the skeleton
    const std::size_t index = static_cast<std::size_t>(it - at_.begin());
    read_[index] = true;
    if (!parse_entry(index)) {
      failed_ = true;
      return {};
    }
    return entry_.document_element();
  }

  bool failed() const { return failed_; }

  // Why the whole document cannot be read, as parsing it in one piece would
  // say it, given the skeleton's result; nothing when it can. Entries not
  // read yet are parsed to know.
  std::optional<std::string> error(const pugi::xml_parse_result& skeleton) {
    // Offsets in the skeleton map back past the content of the entries before
    // them, then past the entries beyond the cap taken out before them.
    std::size_t document_error = std::string::npos;
    std::string why;
    if (!skeleton) {
      const auto skeleton_error = static_cast<std::size_t>(skeleton.offset);
      std::size_t text_error = skeleton_error;
      for (std::size_t k = 0; k < at_.size() && at_[k] < skeleton_error; ++k) {
        const EntrySpan& e = doc_.entries[k];
        if (at_[k] + (e.content - e.begin) <= skeleton_error) text_error += e.close - e.content;
      }
      document_error = whole_offset(doc_, text_error);
      why = skeleton.description();
    }
    if (doc_.excess_error && doc_.excess_error->offset < document_error) {
      document_error = doc_.excess_error->offset;
      why = doc_.excess_error->description;
    }
    // Nothing was taken out of an entry kept, though entries between them
    // may have been.
    std::size_t removal = 0, removed = 0;
    for (std::size_t k = 0; k < doc_.entries.size(); ++k) {
      const EntrySpan& e = doc_.entries[k];
      for (; removal < doc_.removed.size() && doc_.removed[removal].at <= e.begin; ++removal)
        removed += doc_.removed[removal].length;
      const std::size_t begin = e.begin + removed;
      if (begin >= document_error) break;
      if (read_[k] && !failed_) continue;
      if (!parse_entry(k))
        return describe(last_.description(), begin + static_cast<std::size_t>(last_.offset));
    }
    if (document_error != std::string::npos) return describe(why, document_error);
    return std::nullopt;
  }

 private:
  bool parse_entry(std::size_t index) {
    const EntrySpan& e = doc_.entries[index];
    entry_.reset();
    buffer_.assign(doc_.text, e.begin, e.end - e.begin);
    last_ =
        entry_.load_buffer_inplace(buffer_.data(), buffer_.size(), pugi::parse_default, pugi::encoding_utf8);
    return static_cast<bool>(last_);
  }

  static std::string describe(std::string_view what, std::size_t offset) {
    return "unable to parse feed: " + std::string(what) + " at offset " + std::to_string(offset);
  }

  const RepairedXml& doc_;
  std::string skeleton_;
  std::vector<std::size_t> at_;  // where each entry's start tag lies in the skeleton
  std::vector<bool> read_;
  std::string buffer_;
  pugi::xml_document entry_;
  pugi::xml_parse_result last_;
  bool failed_ = false;
};

Result<ParsedFeed> read_rss(const Scope& outer, const pugi::xml_node& root, Entries& entries,
                            const std::stop_token& stop) {
  ParsedFeed feed;
  feed.format = FeedFormat::Rss;
  const Scope root_scope(root, outer);
  auto read_items = [&](const Scope& parent, const pugi::xml_node& channel) {
    const Scope scope(channel, parent);
    for (pugi::xml_node child = channel.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const QName name = scope.name_of(child);
      if (name.ns == Ns::Dc && name.local == "date" && !feed.updated)
        feed.updated = parse_feed_date(child.text().get());
      if (!is_rss(name.ns)) continue;
      if (name.local == "item") {
        if (stop.stop_requested()) return;
        const pugi::xml_node item = entries.open(child);
        if (!item) return;
        feed.entries.push_back(read_rss_item(scope, item, stop));
      } else if (name.local == "title" && !feed.title) {
        feed.title = text_of(child);
      } else if ((name.local == "lastBuildDate" || name.local == "pubDate") && !feed.updated) {
        feed.updated = parse_feed_date(child.text().get());
      }
    }
  };
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = root_scope.name_of(child);
    if (!is_rss(name.ns)) continue;
    if (name.local == "channel")
      read_items(root_scope, child);
    else if (name.local == "item") {
      if (stop.stop_requested()) break;
      const pugi::xml_node item = entries.open(child);
      if (!item) break;
      feed.entries.push_back(read_rss_item(root_scope, item, stop));
    }
  }
  return feed;
}

Result<ParsedFeed> read_atom(const Scope& outer, const pugi::xml_node& root, Entries& entries,
                             const std::stop_token& stop) {
  ParsedFeed feed;
  feed.format = FeedFormat::Atom;
  const Scope scope(root, outer);
  std::vector<std::string> feed_authors;
  if (outer.name_of(root).local == "entry") {
    if (const pugi::xml_node entry = entries.open(root))
      feed.entries.push_back(read_atom_entry(outer, entry, feed_authors, stop));
    return feed;
  }
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = scope.name_of(child);
    if (name.ns != Ns::Atom && name.ns != Ns::None) continue;
    if (name.local == "title" && !feed.title)
      feed.title = atom_title(child);
    else if (name.local == "updated" && !feed.updated)
      feed.updated = parse_feed_date(child.text().get());
    else if (name.local == "author")
      for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling())
        if (part.type() == pugi::node_element && local_name(part) == "name")
          add_author(feed_authors, text_of(part));
  }
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = scope.name_of(child);
    if ((name.ns == Ns::Atom || name.ns == Ns::None) && name.local == "entry") {
      if (stop.stop_requested()) break;
      const pugi::xml_node entry = entries.open(child);
      if (!entry) break;
      feed.entries.push_back(read_atom_entry(scope, entry, feed_authors, stop));
    }
  }
  return feed;
}

// Ranks for the entry cap: an entry by its date, one without a date above
// all (it is dated when its feed is read, so it shows among the newest) and
// one that the feed's reader does not take as an entry below all.
constexpr std::int64_t kUndatedRank = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNoEntryRank = std::numeric_limits<std::int64_t>::min();

std::int64_t date_rank(const ParsedEntry& entry) {
  const std::optional<Instant>& date = entry.published ? entry.published : entry.updated;
  if (!date) return kUndatedRank;
  return std::clamp<std::int64_t>(date->time_since_epoch().count(), kNoEntryRank + 1, kUndatedRank - 1);
}

// Ranks entries as read_rss and read_atom read them. The elements around
// them are parsed once each and kept while entries inside them come: an
// entry's own text is all that is parsed for it.
class EntryRanker {
 public:
  explicit EntryRanker(const std::stop_token& stop) : stop_(stop) {}

  std::int64_t operator()(std::span<const EnclosingTag> ancestors, std::string_view entry) {
    if (ancestors.empty() || ancestors.size() > levels_.size()) return kNoEntryRank;
    for (std::size_t k = 0; k < ancestors.size(); ++k) {
      if (levels_[k].id == ancestors[k].id) continue;
      open(k, ancestors[k]);
      for (std::size_t deeper = k + 1; deeper < levels_.size(); ++deeper) levels_[deeper].id = kNone;
    }
    for (std::size_t k = 0; k < ancestors.size(); ++k)
      if (!levels_[k].scope) return kNoEntryRank;
    text_.assign(entry);
    doc_.reset();
    // One that cannot be read whole is checked when it is left out, or read.
    if (!doc_.load_buffer_inplace(text_.data(), text_.size(), pugi::parse_default, pugi::encoding_utf8))
      return kNoEntryRank;
    const pugi::xml_node node = doc_.document_element();
    const Scope& root = *levels_[0].scope;
    const QName& root_name = levels_[0].name;
    if (root_name.local == "feed" && (root_name.ns == Ns::Atom || root_name.ns == Ns::None)) {
      const QName name = root.name_of(node);
      if (ancestors.size() == 1 && (name.ns == Ns::Atom || name.ns == Ns::None) && name.local == "entry")
        return date_rank(read_atom_entry(root, node, {}, stop_));
      return kNoEntryRank;
    }
    if (root_name.local != "rss" && root_name.local != "RDF") return kNoEntryRank;
    const Scope& parent = *levels_[ancestors.size() - 1].scope;
    if (ancestors.size() == 2 && (!is_rss(levels_[1].name.ns) || levels_[1].name.local != "channel"))
      return kNoEntryRank;
    const QName name = parent.name_of(node);
    if (is_rss(name.ns) && name.local == "item") return date_rank(read_rss_item(parent, node, stop_));
    return kNoEntryRank;
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;

  // An element around entries, parsed from its start tag alone.
  struct Level {
    std::size_t id = kNone;
    std::string text;
    pugi::xml_document doc;
    QName name{};
    std::optional<Scope> scope;
  };

  void open(std::size_t k, const EnclosingTag& tag) {
    Level& level = levels_[k];
    level.id = tag.id;
    level.scope.reset();
    const std::size_t name_end = tag.text.find_first_of(" \t\r\n/>", 1);
    level.text.assign(tag.text);
    level.text.append("</").append(tag.text.substr(1, name_end - 1)).append(">");
    level.doc.reset();
    if (!level.doc.load_buffer_inplace(level.text.data(), level.text.size(), pugi::parse_default,
                                       pugi::encoding_utf8))
      return;
    const Scope* parent = k == 0 ? &outer_ : levels_[k - 1].scope ? &*levels_[k - 1].scope : nullptr;
    if (!parent) return;
    level.name = parent->name_of(level.doc.document_element());
    level.scope.emplace(level.doc.document_element(), *parent);
  }

  const std::stop_token& stop_;
  const Scope outer_{std::string_view{}};
  std::array<Level, 2> levels_;
  std::string text_;
  pugi::xml_document doc_;
};

// `decoded` holds `utf8` when decoding had to rewrite the bytes.
Result<ParsedFeed> parse_xml(std::string_view utf8, std::string& decoded, std::string_view base,
                             const std::stop_token& stop) {
  // Entries past the cap are only checked, each on its own.
  pugi::xml_document scratch;
  std::string buffer;
  const EntryCheck check = [&](std::string_view entry) -> std::optional<MarkupError> {
    buffer.assign(entry);
    scratch.reset();
    const pugi::xml_parse_result r =
        scratch.load_buffer_inplace(buffer.data(), buffer.size(), pugi::parse_default, pugi::encoding_utf8);
    if (r) return std::nullopt;
    return MarkupError{static_cast<std::size_t>(r.offset), r.description()};
  };
  EntryRanker ranker(stop);
  const EntryRank rank = std::ref(ranker);
  const RepairedXml repaired = repair_feed_xml(utf8, stop, kMaxFeedEntries, check, rank);
  scratch.reset();
  buffer = std::string();
  decoded = std::string();  // only the repaired copy is needed from here on
  if (stop.stop_requested()) return fail(std::string(kParseStopped));
  Entries entries(repaired);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = entries.parse(doc);
  if (stop.stop_requested()) return fail(std::string(kParseStopped));
  const pugi::xml_node root = doc.document_element();
  if (!root) return fail("unable to parse feed: no root element");
  // A document that cannot be read whole is an error, never a shorter feed.
  if (!parsed) return fail(*entries.error(parsed));
  const Scope outer{std::string(base)};
  const QName name = outer.name_of(root);
  Result<ParsedFeed> feed = fail("");
  if (name.local == "rss" || name.local == "RDF")
    feed = read_rss(outer, root, entries, stop);
  else if ((name.local == "feed" || name.local == "entry") && (name.ns == Ns::Atom || name.ns == Ns::None))
    feed = read_atom(outer, root, entries, stop);
  else
    return fail("unable to parse feed: no feed root element (found <" + std::string(root.name()) + ">)");
  if (stop.stop_requested()) return fail(std::string(kParseStopped));
  if (auto error = entries.error(parsed)) return fail(std::move(*error));
  return feed;
}

// ---- JSON Feed -----------------------------------------------------------

std::optional<std::string> json_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return trimmed(it->get_ref<const std::string&>());
}

void json_authors(const Json& obj, std::vector<std::string>& out) {
  auto add = [&](const Json& person) {
    if (!person.is_object()) return;
    if (auto name = json_text(person, "name")) add_author(out, std::move(*name));
  };
  if (auto it = obj.find("authors"); it != obj.end() && it->is_array())
    for (const auto& person : *it) add(person);
  if (out.empty())
    if (auto it = obj.find("author"); it != obj.end()) add(*it);
}

ParsedEntry read_json_item(const Json& item, const std::vector<std::string>& feed_authors,
                           std::string_view base) {
  ParsedEntry entry;
  entry.title = json_text(item, "title");
  if (auto id = item.find("id"); id != item.end() && (id->is_string() || id->is_number()))
    entry.guid = id->is_string() ? id->get<std::string>() : id->dump();
  if (auto url = json_text(item, "url"); url && !url->empty())
    entry.links.push_back({std::move(*url), {}, {}, {}});
  if (auto url = json_text(item, "external_url"); url && !url->empty())
    entry.links.push_back({std::move(*url), {}, {}, {}});
  if (auto it = item.find("attachments"); it != item.end() && it->is_array()) {
    for (const auto& a : *it) {
      if (!a.is_object()) continue;
      auto url = json_text(a, "url");
      if (!url || url->empty()) continue;
      ParsedLink link{std::move(*url), std::nullopt, std::nullopt, std::nullopt};
      if (auto mime = json_text(a, "mime_type")) link.mime = parse_mime(*mime);
      if (auto size = a.find("size_in_bytes"); size != a.end() && size->is_number_unsigned())
        link.length = size->get<std::uint64_t>();
      entry.links.push_back(std::move(link));
    }
  }
  if (auto d = json_text(item, "date_published")) entry.published = parse_feed_date(*d);
  if (auto d = json_text(item, "date_modified")) entry.updated = parse_feed_date(*d);
  auto html = json_text(item, "content_html");
  auto text = json_text(item, "content_text");
  if (html && !html->empty())
    entry.content_body = html;
  else if (text && !text->empty())
    entry.content_body = text;
  entry.summary = non_empty(json_text(item, "summary").value_or(""));
  if (!entry.summary && html && !html->empty() && text) entry.summary = non_empty(*text);
  json_authors(item, entry.authors);
  add_feed_author(entry, feed_authors);
  if (auto it = item.find("tags"); it != item.end() && it->is_array())
    for (const auto& tag : *it)
      if (tag.is_string()) add_category(entry, trimmed(tag.get_ref<const std::string&>()));
  MediaObject images;
  for (const char* key : {"image", "banner_image"})
    if (auto url = json_text(item, key); url && !url->empty()) images.thumbnails.push_back(std::move(*url));
  finish_media(entry, std::move(images));
  (void)base;
  return entry;
}

// "https://jsonfeed.org/version/1.1", or the bare "1.1" some generators write.
bool is_json_feed_v1(std::string_view version) {
  for (std::string_view prefix : {"https://jsonfeed.org/version/", "http://jsonfeed.org/version/"})
    if (version.starts_with(prefix)) version.remove_prefix(prefix.size());
  if (version == "1") return true;
  if (!version.starts_with("1.") || version.size() == 2) return false;
  for (char c : version.substr(2))
    if (c < '0' || c > '9') return false;
  return true;
}

// The rank of a JSON Feed item for the entry cap, as for XML entries.
std::int64_t json_item_rank(const Json& item) {
  ParsedEntry dates;
  if (auto d = json_text(item, "date_published")) dates.published = parse_feed_date(*d);
  if (auto d = json_text(item, "date_modified")) dates.updated = parse_feed_date(*d);
  return date_rank(dates);
}

// Builds the document as the library's own parser does, except that what a
// feed may not use is never kept: items beyond the kMaxFeedEntries of highest
// rank (each dropped as soon as a higher one is read), items that are no
// objects, and the authors past kMaxEntryAuthors of the feed or of an item.
// A requested stop ends the parse.
class JsonFeedBuilder final : public nlohmann::json_sax<Json> {
 public:
  JsonFeedBuilder(Json& root, const std::stop_token& stop) : root_(root), stop_(stop) {}

  bool null() override { return value(nullptr); }
  bool boolean(bool v) override { return value(v); }
  bool number_integer(number_integer_t v) override { return value(v); }
  bool number_unsigned(number_unsigned_t v) override { return value(v); }
  bool number_float(number_float_t v, const string_t& /*text*/) override { return value(v); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t& v) override { return value(std::move(v)); }
  bool start_object(std::size_t /*size*/) override { return open(Json::object(), true); }
  bool start_array(std::size_t /*size*/) override { return open(Json::array(), false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skipped_ == 0) key_ = std::move(k);
    return step();
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) override {
    return false;
  }

 private:
  enum class Role { Feed, Items, Item, Authors, Other };
  struct Frame {
    Json* node;
    Role role;
    std::size_t count;
  };

  bool step() { return (++steps_ & 0xFFF) != 0 || !stop_.stop_requested(); }

  // Whether a child of the innermost container is kept, and its role.
  std::optional<Role> admit(bool object, bool container) {
    if (stack_.empty()) return Role::Feed;
    Frame& parent = stack_.back();
    const std::size_t index = parent.count++;
    switch (parent.role) {
      case Role::Feed:
      case Role::Item:
        if (container && !object && key_ == "authors") return Role::Authors;
        if (container && !object && key_ == "items" && parent.role == Role::Feed) return Role::Items;
        return Role::Other;
      case Role::Items:
        if (!object) return std::nullopt;
        return Role::Item;
      case Role::Authors:
        if (index >= kMaxEntryAuthors) return std::nullopt;
        return Role::Other;
      case Role::Other:
        return Role::Other;
    }
    return Role::Other;
  }

  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back().node;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }

  template <typename T>
  bool value(T&& v) {
    if (skipped_ == 0 && admit(false, false)) place(Json(std::forward<T>(v)));
    return step();
  }

  bool open(Json empty, bool object) {
    if (skipped_ == 0) {
      if (const std::optional<Role> role = admit(object, true)) {
        stack_.push_back({place(std::move(empty)), *role, 0});
        if (role == Role::Items) {
          kept_.clear();
          read_ = 0;
        }
        return step();
      }
    }
    ++skipped_;
    return step();
  }

  bool close() {
    if (skipped_ != 0) {
      --skipped_;
      return step();
    }
    const Frame frame = stack_.back();
    stack_.pop_back();
    if (frame.role == Role::Item) keep_newest(*stack_.back().node);
    if (frame.role == Role::Items) restore_order(*frame.node);
    return step();
  }

  // An item kept, where it is in the items array and in the document.
  struct Kept {
    std::int64_t rank;
    std::size_t order;
    std::size_t slot;
  };

  // The heap's front is the item to drop first: the lowest rank, of equal
  // ranks the latest.
  static bool ranked_below(const Kept& a, const Kept& b) {
    return a.rank != b.rank ? a.rank > b.rank : a.order < b.order;
  }

  // Keeps the item just read, the last of `items`, if it is among the
  // kMaxFeedEntries of highest rank so far; it takes the place of the one it
  // outranks.
  void keep_newest(Json& items) {
    const std::size_t order = read_++;
    if (kept_.size() < kMaxFeedEntries) {
      kept_.push_back({json_item_rank(items.back()), order, items.size() - 1});
      std::push_heap(kept_.begin(), kept_.end(), ranked_below);
      return;
    }
    auto& array = items.get_ref<Json::array_t&>();
    // Of equal ranks the earlier item stays, so nothing outranks the top.
    const std::int64_t rank =
        kept_.front().rank == kUndatedRank ? kUndatedRank : json_item_rank(array.back());
    if (rank > kept_.front().rank) {
      std::pop_heap(kept_.begin(), kept_.end(), ranked_below);
      Kept& dropped = kept_.back();
      array[dropped.slot] = std::move(array.back());
      dropped = {rank, order, dropped.slot};
      std::push_heap(kept_.begin(), kept_.end(), ranked_below);
    }
    array.pop_back();
  }

  // Puts the items kept back in document order.
  void restore_order(Json& items) {
    std::sort(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) { return a.order < b.order; });
    Json::array_t ordered;
    ordered.reserve(kept_.size());
    for (const Kept& k : kept_) ordered.push_back(std::move(items[k.slot]));
    items = std::move(ordered);
    kept_.clear();
  }

  Json& root_;
  const std::stop_token& stop_;
  std::vector<Frame> stack_;
  std::size_t skipped_ = 0;  // depth inside a container that is not built
  std::vector<Kept> kept_;   // of the items array being read, as a heap
  std::size_t read_ = 0;     // items read of that array
  std::string key_;
  std::size_t steps_ = 0;
};

Result<ParsedFeed> parse_json_feed(std::string_view utf8, std::string_view base,
                                   const std::stop_token& stop) {
  Json doc;
  JsonFeedBuilder builder(doc, stop);
  const bool parsed = Json::sax_parse(utf8, &builder);
  if (stop.stop_requested()) return fail(std::string(kParseStopped));
  if (!parsed) return fail("unable to parse feed: invalid JSON");
  if (!doc.is_object()) return fail("unable to parse feed: JSON Feed is not an object");
  auto version = json_text(doc, "version");
  if (!version || !is_json_feed_v1(*version))
    return fail("unable to parse feed: unsupported JSON Feed version");
  auto items = doc.find("items");
  if (items == doc.end() || !items->is_array())
    return fail("unable to parse feed: JSON Feed has no items array");
  ParsedFeed feed;
  feed.format = FeedFormat::JsonFeed;
  feed.title = json_text(doc, "title");
  std::vector<std::string> feed_authors;
  json_authors(doc, feed_authors);
  feed.entries.reserve(items->size());
  for (auto& item : *items) {
    if (stop.stop_requested()) return fail(std::string(kParseStopped));
    feed.entries.push_back(read_json_item(item, feed_authors, base));
    item = Json();  // read: its memory goes back at once
  }
  return feed;
}

}  // namespace

Result<ParsedFeed> parse_feed(std::string_view bytes, std::string_view base_url,
                              const std::stop_token& stop) {
  std::string decoded;
  const std::string_view utf8 = decode_feed_text(bytes, decoded);
  if (stop.stop_requested()) return fail(std::string(kParseStopped));
  std::size_t first = 0;
  while (first < utf8.size() && is_xml_space(utf8[first])) ++first;
  if (first == utf8.size()) return fail("unable to parse feed: empty document");
  if (utf8[first] == '{') return parse_json_feed(utf8, base_url, stop);
  return parse_xml(utf8, decoded, base_url, stop);
}

}  // namespace kolvex::parser
