#include "parser/feed_format.hpp"

#include <pugixml.hpp>

#include <charconv>
#include <cstring>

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

// Resolves an element's prefix through the xmlns declarations in scope.
QName qname(const pugi::xml_node& node) {
  const std::string_view full = node.name();
  const std::size_t colon = full.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : full.substr(0, colon);
  const std::string_view local = colon == std::string_view::npos ? full : full.substr(colon + 1);
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (!name.starts_with("xmlns")) continue;
      if (prefix.empty() ? name.size() == 5 : (name.size() == 6 + prefix.size() && name[5] == ':' &&
                                               name.substr(6) == prefix))
        return {ns_from_uri(a.value()), local};
    }
  }
  return {prefix.empty() ? Ns::None : ns_from_conventional_prefix(prefix), local};
}

// A media address in absolute, normalised form; relative ones are resolved
// against the feed's address and dropped when that is impossible.
std::optional<std::string> absolute_url(const std::string& raw, std::string_view base) {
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
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    else if (child.type() == pugi::node_element) has_element = true;
  }
  if (has_element) return trimmed(inner_markup(node));
  return trimmed(out);
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Atom text constructs: xhtml keeps the markup inside its wrapper div.
std::string atom_text(const pugi::xml_node& node) {
  const std::string_view type = node.attribute("type").value();
  if (type == "xhtml") {
    pugi::xml_node div;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element) {
        if (!div && qname(child).local == "div") div = child;
        else div = pugi::xml_node();
      }
    }
    return trimmed(inner_markup(div ? div : node));
  }
  return text_of(node);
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

class EntryReader {
 public:
  EntryReader(std::string_view base) : base_(base) {}

  // Link addresses stay as written unless relative, which only the feed's own
  // address can make usable.
  std::string link_href(std::string href) const {
    if (base_.empty() || parse_url(href).ok()) return href;
    if (auto resolved = resolve_url(href, base_); resolved.ok()) return std::move(resolved).value();
    return href;
  }

  MediaContent media_content(const pugi::xml_node& node, const char* url_attr, const char* size_attr) const {
    MediaContent c;
    const pugi::xml_attribute url = node.attribute(url_attr);
    if (url) c.url = absolute_url(trimmed(url.value()), base_);
    if (const pugi::xml_attribute type = node.attribute("type")) c.mime = parse_mime(type.value());
    if (const pugi::xml_attribute size = node.attribute(size_attr)) c.size = parse_count(size.value());
    return c;
  }

  // media:content (with its nested thumbnails) or media:thumbnail into `obj`.
  void read_media(const pugi::xml_node& node, const QName& name, MediaObject& obj) const {
    if (name.local == "content") {
      obj.content.push_back(media_content(node, "url", "fileSize"));
      for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        const QName inner = qname(child);
        if (inner.ns == Ns::Media && inner.local == "thumbnail") add_thumbnail(child, obj);
      }
    } else if (name.local == "thumbnail") {
      add_thumbnail(node, obj);
    }
  }

  static void add_thumbnail(const pugi::xml_node& node, MediaObject& obj) {
    std::string url = trimmed(node.attribute("url").value());
    if (!url.empty()) obj.thumbnails.push_back(std::move(url));
  }

  MediaObject media_group(const pugi::xml_node& group) const {
    MediaObject obj;
    for (pugi::xml_node child = group.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const QName name = qname(child);
      if (name.ns == Ns::Media) read_media(child, name, obj);
    }
    return obj;
  }

 private:
  std::string_view base_;
};

void add_author(ParsedEntry& entry, std::string name) {
  if (!name.empty()) entry.authors.push_back(std::move(name));
}

// RSS <author> is conventionally "email (Name)".
std::string rss_author_name(std::string text) {
  const std::size_t open = text.find('(');
  const std::size_t close = text.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open + 1)
    return trimmed(std::string_view(text).substr(open + 1, close - open - 1));
  return text;
}

void add_category(ParsedEntry& entry, std::string term) {
  if (!term.empty()) entry.categories.push_back(std::move(term));
}

void finish_media(ParsedEntry& entry, MediaObject loose) {
  if (!loose.content.empty() || !loose.thumbnails.empty()) entry.media.push_back(std::move(loose));
}

ParsedLink atom_link(const pugi::xml_node& node, const EntryReader& reader) {
  ParsedLink link;
  link.href = trimmed(node.attribute("href").value());
  if (!link.href.empty()) link.href = reader.link_href(std::move(link.href));
  if (const pugi::xml_attribute rel = node.attribute("rel")) link.rel = trimmed(rel.value());
  if (const pugi::xml_attribute type = node.attribute("type")) link.mime = parse_mime(type.value());
  if (const pugi::xml_attribute length = node.attribute("length")) link.length = parse_count(length.value());
  return link;
}

bool is_rss(Ns ns) { return ns == Ns::None || ns == Ns::Rss; }

ParsedEntry read_rss_item(const pugi::xml_node& item, const EntryReader& reader) {
  ParsedEntry entry;
  MediaObject loose;
  std::optional<std::string> description, dc_description, itunes_author;
  std::optional<std::string> guid_link;
  for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = qname(child);
    if (is_rss(name.ns)) {
      if (name.local == "title") {
        if (!entry.title) entry.title = text_of(child);
      } else if (name.local == "link") {
        std::string href = text_of(child);
        if (href.empty()) href = trimmed(child.attribute("href").value());
        if (!href.empty()) entry.links.push_back({reader.link_href(std::move(href)), std::nullopt, std::nullopt, std::nullopt});
      } else if (name.local == "description") {
        if (!description) description = text_of(child);
      } else if (name.local == "pubDate") {
        if (auto t = parse_feed_date(child.text().get())) entry.published = t;
      } else if (name.local == "author") {
        add_author(entry, rss_author_name(text_of(child)));
      } else if (name.local == "category") {
        add_category(entry, text_of(child));
      } else if (name.local == "enclosure") {
        loose.content.push_back(reader.media_content(child, "url", "length"));
      } else if (name.local == "guid") {
        const std::string_view permalink = child.attribute("isPermaLink").value();
        std::string text = text_of(child);
        if (permalink != "false" && (text.starts_with("http://") || text.starts_with("https://")))
          guid_link = std::move(text);
      }
    } else if (name.ns == Ns::Content && name.local == "encoded") {
      if (!entry.content_body) entry.content_body = non_empty(text_of(child));
    } else if (name.ns == Ns::Dc) {
      if (name.local == "date") {
        if (auto t = parse_feed_date(child.text().get())) entry.published = t;
      } else if (name.local == "creator") {
        add_author(entry, text_of(child));
      } else if (name.local == "subject") {
        add_category(entry, text_of(child));
      } else if (name.local == "description") {
        if (!dc_description) dc_description = text_of(child);
      }
    } else if (name.ns == Ns::DcTerms && name.local == "modified") {
      if (auto t = parse_feed_date(child.text().get())) entry.updated = t;
    } else if (name.ns == Ns::Atom) {
      if (name.local == "link") entry.links.push_back(atom_link(child, reader));
      else if (name.local == "updated") {
        if (auto t = parse_feed_date(child.text().get())) entry.updated = t;
      } else if (name.local == "published") {
        if (!entry.published)
          if (auto t = parse_feed_date(child.text().get())) entry.published = t;
      }
    } else if (name.ns == Ns::Media) {
      if (name.local == "group") entry.media.push_back(reader.media_group(child));
      else reader.read_media(child, name, loose);
    } else if (name.ns == Ns::Itunes) {
      if (name.local == "image") {
        std::string href = trimmed(child.attribute("href").value());
        if (!href.empty()) loose.thumbnails.push_back(std::move(href));
      } else if (name.local == "author" && !itunes_author) {
        itunes_author = text_of(child);
      }
    }
  }
  if (entry.links.empty() && guid_link) entry.links.push_back({std::move(*guid_link), {}, {}, {}});
  entry.summary = description && !description->empty() ? description : dc_description;
  if (entry.summary && entry.summary->empty()) entry.summary.reset();
  if (entry.authors.empty() && itunes_author) add_author(entry, std::move(*itunes_author));
  finish_media(entry, std::move(loose));
  return entry;
}

ParsedEntry read_atom_entry(const pugi::xml_node& node, const EntryReader& reader,
                            const std::vector<std::string>& feed_authors) {
  ParsedEntry entry;
  MediaObject loose;
  std::string atom_id;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = qname(child);
    if (name.ns == Ns::Atom || name.ns == Ns::None) {
      if (name.local == "title") {
        if (!entry.title) entry.title = atom_text(child);
      } else if (name.local == "link") {
        ParsedLink link = atom_link(child, reader);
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
        for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling())
          if (part.type() == pugi::node_element && qname(part).local == "name") add_author(entry, text_of(part));
      } else if (name.local == "category") {
        add_category(entry, trimmed(child.attribute("term").value()));
      } else if (name.local == "id") {
        atom_id = text_of(child);
      }
    } else if (name.ns == Ns::Media) {
      if (name.local == "group") entry.media.push_back(reader.media_group(child));
      else reader.read_media(child, name, loose);
    } else if (name.ns == Ns::Itunes && name.local == "image") {
      std::string href = trimmed(child.attribute("href").value());
      if (!href.empty()) loose.thumbnails.push_back(std::move(href));
    } else if (name.ns == Ns::Dc && name.local == "creator") {
      add_author(entry, text_of(child));
    }
  }
  // An entry without links whose id is an address points there.
  if (entry.links.empty() && (atom_id.starts_with("http://") || atom_id.starts_with("https://")))
    entry.links.push_back({std::move(atom_id), std::nullopt, std::nullopt, std::nullopt});
  if (entry.authors.empty()) entry.authors = feed_authors;
  finish_media(entry, std::move(loose));
  return entry;
}

Result<ParsedFeed> read_rss(const pugi::xml_node& root, std::string_view base) {
  ParsedFeed feed;
  feed.format = FeedFormat::Rss;
  EntryReader reader(base);
  auto read_items = [&](const pugi::xml_node& parent) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element) continue;
      const QName name = qname(child);
      if (!is_rss(name.ns)) continue;
      if (name.local == "item") feed.entries.push_back(read_rss_item(child, reader));
      else if (name.local == "title" && !feed.title) feed.title = text_of(child);
    }
  };
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = qname(child);
    if (!is_rss(name.ns)) continue;
    if (name.local == "channel") read_items(child);
    else if (name.local == "item") feed.entries.push_back(read_rss_item(child, reader));
  }
  return feed;
}

Result<ParsedFeed> read_atom(const pugi::xml_node& root, std::string_view base) {
  ParsedFeed feed;
  feed.format = FeedFormat::Atom;
  EntryReader reader(base);
  std::vector<std::string> feed_authors;
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = qname(child);
    if (name.ns != Ns::Atom && name.ns != Ns::None) continue;
    if (name.local == "title" && !feed.title) feed.title = atom_text(child);
    else if (name.local == "author")
      for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling())
        if (part.type() == pugi::node_element && qname(part).local == "name") {
          std::string author = text_of(part);
          if (!author.empty()) feed_authors.push_back(std::move(author));
        }
  }
  if (qname(root).local == "entry") {
    feed.entries.push_back(read_atom_entry(root, reader, feed_authors));
    return feed;
  }
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const QName name = qname(child);
    if ((name.ns == Ns::Atom || name.ns == Ns::None) && name.local == "entry")
      feed.entries.push_back(read_atom_entry(child, reader, feed_authors));
  }
  return feed;
}

std::string offset_text(std::ptrdiff_t offset) { return std::to_string(offset); }

Result<ParsedFeed> parse_xml(const std::string& utf8, std::string_view base) {
  std::string repaired = repair_xml(utf8);
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer_inplace(repaired.data(), repaired.size(), pugi::parse_default, pugi::encoding_utf8);
  const pugi::xml_node root = doc.document_element();
  if (!root) return fail("unable to parse feed: no root element");
  const QName name = qname(root);
  Result<ParsedFeed> feed = fail("");
  if (name.local == "rss" || name.local == "RDF") feed = read_rss(root, base);
  else if ((name.local == "feed" || name.local == "entry") && (name.ns == Ns::Atom || name.ns == Ns::None))
    feed = read_atom(root, base);
  else
    return fail("unable to parse feed: no feed root element (found <" + std::string(root.name()) + ">)");
  // A document cut short still yields the entries read before the damage;
  // with none of them there is nothing to show but the error.
  if (!parsed && feed.ok() && feed->entries.empty())
    return fail(std::string("unable to parse feed: ") + parsed.description() + " at offset " +
                offset_text(parsed.offset));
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
    if (auto name = json_text(person, "name"); name && !name->empty()) out.push_back(std::move(*name));
  };
  if (auto it = obj.find("authors"); it != obj.end() && it->is_array())
    for (const auto& person : *it) add(person);
  if (out.empty())
    if (auto it = obj.find("author"); it != obj.end()) add(*it);
}

ParsedEntry read_json_item(const Json& item, const std::vector<std::string>& feed_authors, std::string_view base) {
  ParsedEntry entry;
  entry.title = json_text(item, "title");
  if (auto url = json_text(item, "url"); url && !url->empty()) entry.links.push_back({std::move(*url), {}, {}, {}});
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
  if (html && !html->empty()) entry.content_body = html;
  else if (text && !text->empty()) entry.content_body = text;
  entry.summary = non_empty(json_text(item, "summary").value_or(""));
  if (!entry.summary && html && !html->empty() && text) entry.summary = non_empty(*text);
  json_authors(item, entry.authors);
  if (entry.authors.empty()) entry.authors = feed_authors;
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

Result<ParsedFeed> parse_json_feed(const std::string& utf8, std::string_view base) {
  Json doc = Json::parse(utf8, nullptr, false);
  if (doc.is_discarded()) return fail("unable to parse feed: invalid JSON");
  if (!doc.is_object()) return fail("unable to parse feed: JSON Feed is not an object");
  auto version = json_text(doc, "version");
  if (!version || !is_json_feed_v1(*version)) return fail("unable to parse feed: unsupported JSON Feed version");
  auto items = doc.find("items");
  if (items == doc.end() || !items->is_array()) return fail("unable to parse feed: JSON Feed has no items array");
  ParsedFeed feed;
  feed.format = FeedFormat::JsonFeed;
  feed.title = json_text(doc, "title");
  std::vector<std::string> feed_authors;
  json_authors(doc, feed_authors);
  for (const auto& item : *items)
    if (item.is_object()) feed.entries.push_back(read_json_item(item, feed_authors, base));
  return feed;
}

}  // namespace

Result<ParsedFeed> parse_feed(std::string_view bytes, std::string_view base_url) {
  const std::string utf8 = decode_feed_bytes(bytes);
  std::size_t first = 0;
  while (first < utf8.size() && is_xml_space(utf8[first])) ++first;
  if (first == utf8.size()) return fail("unable to parse feed: empty document");
  if (utf8[first] == '{') return parse_json_feed(utf8, base_url);
  return parse_xml(utf8, base_url);
}

}  // namespace kolvex::parser
