#include "parser/text_prep.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/http_text.hpp"
#include "support/text.hpp"

namespace kolvex::parser {
namespace {

struct Entity {
  const char* name;
  std::uint32_t code;
};
constexpr Entity kHtmlEntities[] = {
#include "parser/html_entities.inc"
};

constexpr std::string_view kReplacement = kReplacementCharacter;

// Length of the valid UTF-8 sequence at `i`, or 0 when it is invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t min;
  if (c >= 0xC2 && c <= 0xDF)
    n = 2, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4, min = 0x10000;
  else
    return 0;
  if (i + n > s.size()) return 0;
  std::uint32_t cp = c & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The encoding label of an XML declaration at the start of `s`, if any.
std::string declared_encoding(std::string_view s) {
  if (s.substr(0, 5) != "<?xml") return {};
  const std::size_t end = s.find("?>");
  std::string_view decl = s.substr(0, std::min(end, std::size_t{1024}));
  std::size_t pos = decl.find("encoding");
  if (pos == std::string_view::npos) return {};
  pos = decl.find_first_of("\"'", pos);
  if (pos == std::string_view::npos) return {};
  const std::size_t close = decl.find(decl[pos], pos + 1);
  if (close == std::string_view::npos) return {};
  return ascii_lower(trim_ascii(decl.substr(pos + 1, close - pos - 1), " "));
}

bool is_utf8_label(const std::string& label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Converter name for a label; windows-1252 stands in for its subsets, as
// browsers do, because Latin-1 declared over cp1252 bytes is common.
std::string converter_name(const std::string& label) {
  static const char* const cp1252_labels[] = {"iso-8859-1", "iso8859-1", "latin1",      "l1",    "iso_8859-1",
                                              "us-ascii",   "ascii",     "cp1252",      "cp819", "ibm819",
                                              "iso-ir-100", "x-cp1252",  "windows-1252"};
  for (const char* l : cp1252_labels)
    if (label == l) return "windows-1252";
  return label;
}

// Converts with ICU, every undecodable byte becoming U+FFFD; false when
// the converter does not exist.
bool convert_with_icu(const char* name, std::string_view bytes, std::string& out) {
  std::optional<std::string> utf8 = convert_to_utf8(bytes, name);
  if (!utf8) return false;
  out.clear();
  out.reserve(utf8->size());
  append_valid_utf8(out, *utf8);  // NUL from the source becomes U+FFFD as well
  return true;
}

// The length of the run at the start of `s` of bytes 0x01..0x7F, which
// every step passes through unchanged; eight bytes at a time.
std::size_t plain_ascii_run(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A byte with its high bit set, or a zero byte (a borrow into it).
    if (((w | ((w - kOnes) & ~w)) & kHigh) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) - 1u < 0x7Fu) ++i;
  return i;
}

struct Utf8Shape {
  bool multibyte = false;  // holds a valid multi-byte sequence
  bool invalid = false;    // holds a byte that is no part of one
  bool nul = false;        // holds a NUL, which is not kept either
};

Utf8Shape utf8_shape(std::string_view bytes) {
  Utf8Shape shape;
  for (std::size_t i = 0; i < bytes.size();) {
    i += plain_ascii_run(bytes.substr(i));
    if (i >= bytes.size()) break;
    if (bytes[i] == 0) {
      shape.nul = true;
      ++i;
      continue;
    }
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      shape.invalid = true;
      ++i;
    } else {
      shape.multibyte = true;
      i += n;
    }
    if (shape.invalid && shape.multibyte) break;
  }
  return shape;
}

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

// A character that a reference stands for, as text: the five markup
// characters stay escaped, so a reference never becomes markup.
void append_text_char(std::string& out, std::uint32_t cp) {
  switch (cp) {
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    case '&':
      out += "&amp;";
      return;
    case '"':
      out += "&quot;";
      return;
    case '\'':
      out += "&apos;";
      return;
    default:
      append_utf8(out, cp);
  }
}

// References to 128-159 mean windows-1252 characters, as HTML reads them.
std::uint32_t from_windows_1252(std::uint32_t cp) {
  static constexpr std::uint16_t kC1[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                            0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                            0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  return cp >= 0x80 && cp <= 0x9F ? kC1[cp - 0x80] : cp;
}

// General entities declared in the document's internal DTD subset. Each
// value is text (its own references to other declared entities are left as
// written, so nothing expands recursively), and the expansion of the whole
// document is capped so that declared entities cannot blow it up.
class DeclaredEntities {
 public:
  explicit DeclaredEntities(std::size_t budget) : budget_(budget) {}

  void declare(std::string_view name, std::string value) {
    values_.emplace(std::string(name), std::move(value));
  }

  bool expand(std::string_view name, std::string& out) {
    if (values_.empty()) return false;
    auto it = values_.find(std::string(name));
    if (it == values_.end() || it->second.size() > budget_) return false;
    budget_ -= it->second.size();
    out += it->second;
    return true;
  }

 private:
  std::unordered_map<std::string, std::string> values_;
  std::size_t budget_;
};

// Copies the reference that starts with "&" at `i` (repaired) and returns the
// index after it.
std::size_t copy_reference(std::string_view s, std::size_t i, std::string& out, DeclaredEntities& declared) {
  std::size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    std::uint64_t value = 0;
    std::size_t start = j;
    while (j < s.size() && j - start < 10) {
      const int d = hex ? hex_digit_value(s[j]) : ascii_digit(s[j]) ? s[j] - '0' : -1;
      if (d < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<unsigned>(d);
      ++j;
    }
    if (j > start && j < s.size() && s[j] == ';') {
      if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        out += kReplacement;
      else
        append_text_char(out, from_windows_1252(static_cast<std::uint32_t>(value)));
      return j + 1;
    }
    out += "&amp;";
    return i + 1;
  }
  while (j < s.size() && j - i <= 32 && (ascii_alpha(s[j]) || ascii_digit(s[j]))) ++j;
  if (j == i + 1 || j >= s.size() || s[j] != ';') {
    out += "&amp;";
    return i + 1;
  }
  const std::string_view name = s.substr(i + 1, j - i - 1);
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") {
    out.append(s.substr(i, j + 1 - i));
    return j + 1;
  }
  const auto* end = std::end(kHtmlEntities);
  const auto* hit =
      std::lower_bound(std::begin(kHtmlEntities), end, name,
                       [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (hit != end && std::string_view(hit->name) == name) {
    append_text_char(out, hit->code);
  } else if (declared.expand(name, out)) {
  } else {
    out += "&amp;";  // unknown: keep the reference as literal text
    out.append(name);
    out += ';';
  }
  return j + 1;
}

// Copies one character of text at `i`; returns the index after it.
std::size_t copy_char(std::string_view s, std::size_t i, std::string& out) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == 0) {
    out += kReplacement;
    return i + 1;
  }
  if (c < 0x80) {
    out += static_cast<char>(c);
    return i + 1;
  }
  const std::size_t n = utf8_sequence(s, i);
  if (n == 0) {
    out += kReplacement;
    return i + 1;
  }
  out.append(s.substr(i, n));
  return i + n;
}

// Copies s[i..] through `terminator` unchanged (or to the end).
std::size_t copy_through(std::string_view s, std::size_t i, std::string_view terminator, std::string& out) {
  std::size_t end = s.find(terminator, i);
  end = end == std::string_view::npos ? s.size() : end + terminator.size();
  out.append(s.substr(i, end - i));
  return end;
}

// The value of an entity declaration as repaired XML text: character
// references and HTML names decoded, markup characters escaped.
std::string entity_text(std::string_view value) {
  DeclaredEntities none(0);
  std::string text;
  std::size_t k = 0;
  while (k < value.size()) {
    if (value[k] == '&')
      k = copy_reference(value, k, text, none);
    else if (value[k] == '<')
      text += "&lt;", ++k;
    else if (value[k] == '>')
      text += "&gt;", ++k;
    else
      k = copy_char(value, k, text);
  }
  return text;
}

// Reads the general entities of an internal subset: <!ENTITY name "value">.
void read_entity_declarations(std::string_view doctype, DeclaredEntities& declared) {
  constexpr std::string_view kDecl = "<!ENTITY";
  std::size_t pos = doctype.find(kDecl);
  while (pos != std::string_view::npos) {
    std::size_t k = pos + kDecl.size();
    pos = doctype.find(kDecl, k);
    const auto skip_space = [&] {
      while (k < doctype.size() &&
             (doctype[k] == ' ' || doctype[k] == '\t' || doctype[k] == '\r' || doctype[k] == '\n'))
        ++k;
    };
    skip_space();
    if (k >= doctype.size() || doctype[k] == '%') continue;  // a parameter entity
    const std::size_t name_start = k;
    while (k < doctype.size() && doctype[k] != ' ' && doctype[k] != '\t' && doctype[k] != '\r' &&
           doctype[k] != '\n' && doctype[k] != '"' && doctype[k] != '\'' && doctype[k] != '>')
      ++k;
    const std::string_view name = doctype.substr(name_start, k - name_start);
    skip_space();
    if (name.empty() || k >= doctype.size() || (doctype[k] != '"' && doctype[k] != '\''))
      continue;  // external (SYSTEM or PUBLIC): never fetched
    const std::size_t close = doctype.find(doctype[k], k + 1);
    if (close == std::string_view::npos) continue;
    declared.declare(name, entity_text(doctype.substr(k + 1, close - k - 1)));
  }
}

std::size_t copy_doctype(std::string_view s, std::size_t i, std::string& out, DeclaredEntities& declared) {
  int depth = 0;
  std::size_t j = i;
  for (; j < s.size(); ++j) {
    if (s[j] == '[')
      ++depth;
    else if (s[j] == ']')
      --depth;
    else if (s[j] == '>' && depth <= 0) {
      ++j;
      break;
    }
  }
  out.append(s.substr(i, j - i));
  read_entity_declarations(s.substr(i, j - i), declared);
  return j;
}

// The end of the run from `j` of bytes 0x01..0x7F other than `stops`: bytes
// that copy_char would copy one at a time as they are.
std::size_t plain_run_end(std::string_view s, std::size_t j, std::string_view stops) {
  while (j < s.size() && static_cast<unsigned char>(s[j]) - 1u < 0x7Fu &&
         stops.find(s[j]) == std::string_view::npos)
    ++j;
  return j;
}

// Copies a start or end tag, repairing references in attribute values.
std::size_t copy_tag(std::string_view s, std::size_t i, std::string& out, DeclaredEntities& declared) {
  char quote = 0;
  std::size_t j = i;
  while (j < s.size()) {
    const std::size_t run = plain_run_end(s, j, quote == '"' ? "\"&<" : quote ? "'&<" : "\"'=>");
    if (run != j) {
      out.append(s.substr(j, run - j));
      j = run;
      continue;
    }
    const char c = s[j];
    if (quote) {
      if (c == quote) {
        quote = 0;
        out += c;
        ++j;
      } else if (c == '&') {
        j = copy_reference(s, j, out, declared);
      } else if (c == '<') {
        out += "&lt;";
        ++j;
      } else {
        j = copy_char(s, j, out);
      }
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      out += c;
      ++j;
      continue;
    }
    if (c == '=' && j + 1 < s.size() && s[j + 1] != '"' && s[j + 1] != '\'' && s[j + 1] != ' ') {
      // An unquoted value (HTML habit) gets quotes.
      out += "=\"";
      ++j;
      while (j < s.size() && s[j] != ' ' && s[j] != '>' && s[j] != '\t' && s[j] != '\r' && s[j] != '\n' &&
             !(s[j] == '/' && j + 1 < s.size() && s[j + 1] == '>')) {
        if (s[j] == '&')
          j = copy_reference(s, j, out, declared);
        else if (s[j] == '"')
          out += "&quot;", ++j;
        else if (s[j] == '<')
          out += "&lt;", ++j;
        else
          j = copy_char(s, j, out);
      }
      out += '"';
      continue;
    }
    if (c == '>') {
      out += c;
      return j + 1;
    }
    j = copy_char(s, j, out);
  }
  // Cut short inside an attribute value: end the value. Left open, the XML
  // parser fails inside it and keeps a half-unescaped value, characters split
  // included. The tag stays unfinished, so the document still fails there.
  if (quote) out += quote;
  return j;
}

struct OpenElement {
  std::string_view name;
  bool has_children = false;
  std::size_t begin = 0;    // where its start tag begins in the output
  std::size_t content = 0;  // just past its start tag
  std::size_t id = 0;       // in the order elements are opened
};

// An item or entry element: local name "item" or "entry".
bool is_entry_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
  return local == "item" || local == "entry";
}

// The elements not yet closed, outermost first, with a count per name so that
// an end tag that matches nothing is known without searching the stack. Also
// notes where each entry lies in the output: an item or entry element in the
// first three levels (the root, its children, a channel's children) and
// inside no other entry.
class OpenElements {
 public:
  // Of more than `max_entries` entries, those `rank` places lowest are
  // checked and taken out of `out`.
  OpenElements(std::string& out, std::size_t max_entries, const EntryCheck& check, const EntryRank& rank)
      : out_(out), max_entries_(max_entries), check_(check), rank_(rank) {}

  bool empty() const { return stack_.empty(); }
  std::size_t depth() const { return stack_.size(); }
  // The depth of the open entry, 0 outside entries.
  std::size_t entry_depth() const { return entry_depth_; }
  OpenElement& back() { return stack_.back(); }
  bool contains(std::string_view name) const {
    auto it = counts_.find(name);
    return it != counts_.end() && it->second > 0;
  }
  // `begin` is where its start tag begins in the output, `content` where it ends.
  void push(std::string_view name, std::size_t begin, std::size_t content) {
    stack_.push_back({name, false, begin, content, opened_++});
    ++counts_[name];
    if (is_entry(name)) {
      entry_depth_ = stack_.size();
      current_ = {begin, content, 0, 0};
    }
  }
  // An element written as an empty-element tag.
  void empty_element(std::string_view name, std::size_t begin, std::size_t end) {
    stack_.push_back({name, false, begin, end, opened_++});
    if (is_entry(name)) add_entry({begin, end, end, end});
    stack_.pop_back();
  }
  // `close` is where its end tag begins in the output, `end` where it ends.
  void pop(std::size_t close, std::size_t end) {
    if (stack_.size() == entry_depth_) {
      current_.close = close;
      current_.end = end;
      entry_depth_ = 0;
      add_entry(current_);
    }
    --counts_[stack_.back().name];
    stack_.pop_back();
  }
  RepairedXml finish() {
    if (dropped_ != 0) compact();
    std::vector<EntrySpan> entries;
    entries.reserve(kept_.size());
    for (const Kept& k : kept_) entries.push_back(k.span);
    RepairedXml doc{std::move(out_), std::move(entries), std::move(removed_), std::move(excess_error_)};
    return doc;
  }

 private:
  struct Tag {
    std::size_t id = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  // An entry kept so far, and the start tags around it (outermost first),
  // which its rank may depend on.
  struct Kept {
    EntrySpan span;
    std::array<Tag, 2> ancestors{};
    std::size_t depth = 0;
    std::int64_t rank = 0;
    bool dropped = false;
  };

  // Orders the heap so that its front is the entry to drop first: the
  // lowest rank, of equal ranks the latest.
  auto ranked_below() const {
    return [this](std::size_t a, std::size_t b) {
      return kept_[a].rank != kept_[b].rank ? kept_[a].rank > kept_[b].rank : a < b;
    };
  }

  // `e` ends where the text written so far ends; the elements around it are
  // open.
  void add_entry(const EntrySpan& e) {
    Kept entry{e};
    for (std::size_t k = 0; k + 1 < stack_.size() && k < entry.ancestors.size(); ++k)
      entry.ancestors[entry.depth++] = {stack_[k].id, stack_[k].begin, stack_[k].content};
    if (kept_.size() - dropped_ < max_entries_) {
      kept_.push_back(entry);
      if (ranked_) add_ranked(kept_.size() - 1);
      return;
    }
    if (!rank_ || kept_.empty()) return leave_out(e);
    if (!ranked_) {
      for (std::size_t k = 0; k < kept_.size(); ++k) add_ranked(k);
      ranked_ = true;
    }
    // Of equal ranks the earlier entry stays, so nothing outranks the top.
    const std::size_t lowest = heap_.front();
    if (kept_[lowest].rank == std::numeric_limits<std::int64_t>::max()) return leave_out(e);
    entry.rank = rank_of(entry);
    if (entry.rank <= kept_[lowest].rank) return leave_out(e);
    std::pop_heap(heap_.begin(), heap_.end(), ranked_below());
    heap_.pop_back();
    Kept& dropped = kept_[lowest];
    check(dropped.span);
    dropped.dropped = true;
    ++dropped_;
    dropped_bytes_ += dropped.span.end - dropped.span.begin;
    kept_.push_back(entry);
    heap_.push_back(kept_.size() - 1);
    std::push_heap(heap_.begin(), heap_.end(), ranked_below());
    // Dropped text stays until it is at least half of what is held: each
    // byte is moved a bounded number of times.
    if (2 * (dropped_bytes_ + dropped_ * sizeof(Kept)) > out_.size() + kept_.size() * sizeof(Kept)) compact();
  }

  void add_ranked(std::size_t k) {
    kept_[k].rank = rank_of(kept_[k]);
    heap_.push_back(k);
    std::push_heap(heap_.begin(), heap_.end(), ranked_below());
  }

  std::int64_t rank_of(const Kept& k) const {
    std::array<EnclosingTag, 2> ancestors;
    for (std::size_t d = 0; d < k.depth; ++d) {
      const Tag& tag = k.ancestors[d];
      ancestors[d] = {tag.id, std::string_view(out_).substr(tag.begin, tag.end - tag.begin)};
    }
    return rank_(std::span(ancestors.data(), k.depth),
                 std::string_view(out_).substr(k.span.begin, k.span.end - k.span.begin));
  }

  // The first entry that cannot be read whole is the document's error.
  void check(const EntrySpan& e) {
    if (!check_) return;
    // Past the text's end, all that was taken out lies before.
    const std::size_t whole_begin =
        e.begin +
        (removed_.empty() || removed_.back().at <= e.begin ? removed_total_ : removed_before(e.begin));
    if (excess_error_ && excess_error_->offset <= whole_begin) return;
    if (auto error = check_(std::string_view(out_).substr(e.begin, e.end - e.begin))) {
      error->offset += whole_begin;
      excess_error_ = std::move(error);
    }
  }

  // Checks `e`, which ends the text, and takes it out.
  void leave_out(const EntrySpan& e) {
    check(e);
    // White space since the previous removal goes too: a run of entries is
    // one removal, however many it holds.
    if (!removed_.empty() && only_space(removed_.back().at, e.begin)) {
      removed_total_ += e.end - removed_.back().at;
      removed_.back().length += e.end - removed_.back().at;
      out_.resize(removed_.back().at);
    } else {
      removed_total_ += e.end - e.begin;
      removed_.push_back({e.begin, e.end - e.begin});
      out_.resize(e.begin);
    }
  }

  // Takes the text of the dropped entries out of the output, as leave_out
  // would have, and moves every offset held past them.
  void compact() {
    std::vector<RepairedXml::Removal> removed;
    // From each old offset on, how much earlier it now lies.
    std::vector<std::pair<std::size_t, std::size_t>> shifts;
    std::size_t read = 0, write = 0, next = 0;
    auto move_to = [&](std::size_t to) {
      if (read != write) std::memmove(out_.data() + write, out_.data() + read, to - read);
      write += to - read;
      read = to;
    };
    auto remove = [&](std::size_t length) {
      if (!removed.empty() && only_space(removed.back().at, write)) {
        removed_total_ += write - removed.back().at;
        removed.back().length += write - removed.back().at + length;
        write = removed.back().at;
      } else {
        removed.push_back({write, length});
      }
      shifts.emplace_back(read, read - write);
    };
    auto copy_to = [&](std::size_t to) {
      for (; next < removed_.size() && removed_[next].at <= to; ++next) {
        move_to(removed_[next].at);
        remove(removed_[next].length);
      }
      move_to(to);
    };
    for (const Kept& k : kept_) {
      if (!k.dropped) continue;
      copy_to(k.span.begin);
      read = k.span.end;
      remove(k.span.end - k.span.begin);
      removed_total_ += k.span.end - k.span.begin;
    }
    copy_to(out_.size());
    out_.resize(write);
    removed_ = std::move(removed);
    auto moved = [&](std::size_t offset) {
      auto it = std::upper_bound(shifts.begin(), shifts.end(), std::make_pair(offset, SIZE_MAX));
      return it == shifts.begin() ? offset : offset - std::prev(it)->second;
    };
    std::erase_if(kept_, [](const Kept& k) { return k.dropped; });
    for (Kept& k : kept_) {
      const std::size_t by = k.span.begin - moved(k.span.begin);
      k.span = {k.span.begin - by, k.span.content - by, k.span.close - by, k.span.end - by};
      for (std::size_t d = 0; d < k.depth; ++d) {
        Tag& tag = k.ancestors[d];
        const std::size_t tag_by = tag.begin - moved(tag.begin);
        tag.begin -= tag_by;
        tag.end -= tag_by;
      }
    }
    for (OpenElement& e : stack_) {
      const std::size_t by = e.begin - moved(e.begin);
      e.begin -= by;
      e.content -= by;
    }
    dropped_ = 0;
    dropped_bytes_ = 0;
    if (ranked_) {
      heap_.resize(kept_.size());
      std::iota(heap_.begin(), heap_.end(), std::size_t{0});
      std::make_heap(heap_.begin(), heap_.end(), ranked_below());
    }
  }

  bool only_space(std::size_t from, std::size_t to) const {
    for (std::size_t k = from; k < to; ++k)
      if (out_[k] != ' ' && out_[k] != '\t' && out_[k] != '\r' && out_[k] != '\n') return false;
    return true;
  }

  // What was taken out of the text before `offset` in it.
  std::size_t removed_before(std::size_t offset) const {
    std::size_t n = 0;
    for (const auto& r : removed_)
      if (r.at <= offset) n += r.length;
    return n;
  }

  bool is_entry(std::string_view name) const {
    return entry_depth_ == 0 && stack_.size() <= 3 && is_entry_name(name);
  }

  std::vector<OpenElement> stack_;
  std::unordered_map<std::string_view, std::size_t> counts_;
  std::size_t entry_depth_ = 0;
  std::size_t opened_ = 0;
  EntrySpan current_;
  std::vector<Kept> kept_;  // document order, the dropped ones among them
  std::size_t dropped_ = 0;
  std::size_t dropped_bytes_ = 0;
  // Once more than max_entries_ entries came: every kept entry is ranked,
  // and these are the ones not dropped, as a heap by ranked_below.
  bool ranked_ = false;
  std::vector<std::size_t> heap_;
  std::string& out_;
  std::size_t max_entries_;
  const EntryCheck& check_;
  const EntryRank& rank_;
  std::vector<RepairedXml::Removal> removed_;
  std::size_t removed_total_ = 0;
  std::optional<MarkupError> excess_error_;
};

// Writes the end tag of the innermost open element and closes it.
void close_innermost(std::string& out, OpenElements& open) {
  const std::size_t close = out.size();
  out += "</";
  out += open.back().name;
  out += '>';
  open.pop(close, out.size());
}

// Same first letter and a length within two: a typing slip, not another tag.
bool misspelt(std::string_view open, std::string_view close) {
  if (open.empty() || close.empty()) return false;
  if (ascii_lower(open[0]) != ascii_lower(close[0])) return false;
  const std::size_t a = open.size(), b = close.size();
  return (a > b ? a - b : b - a) <= 2;
}

std::string_view tag_name(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (end < s.size() && s[end] != '>' && s[end] != '/' && s[end] != ' ' && s[end] != '\t' &&
         s[end] != '\r' && s[end] != '\n')
    ++end;
  return s.substr(i, end - i);
}

// An end tag that closes an element left open (raw HTML such as <br> in a
// description) closes the elements inside it first; one that closes nothing
// is dropped. Either way no text is lost, where the parser would stop.
std::size_t balance_end_tag(std::string_view s, std::size_t i, std::string& out, OpenElements& open,
                            DeclaredEntities& declared) {
  const std::string_view name = tag_name(s, i + 2);
  if (!open.contains(name)) {
    const std::size_t close = s.find('>', i);
    const std::size_t end = close == std::string_view::npos ? s.size() : close + 1;
    if (!open.empty() && !open.back().has_children && misspelt(open.back().name, name)) {
      // "<language>en</langauge>": the leaf's own end tag, misspelt.
      close_innermost(out, open);
    } else {
      // Closes nothing: keep it as text.
      out += "&lt;";
      out.append(s.substr(i + 1, end - i - 1));
    }
    return end;
  }
  while (open.back().name != name) close_innermost(out, open);
  const std::size_t close = out.size();
  const std::size_t next = copy_tag(s, i, out, declared);
  open.pop(close, out.size());
  return next;
}

// Just past the tag that starts at `i`; quoted values may hold ">".
std::size_t tag_end(std::string_view s, std::size_t i) {
  char quote = 0;
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (quote) {
      if (s[j] == quote) quote = 0;
    } else if (s[j] == '"' || s[j] == '\'') {
      quote = s[j];
    } else if (s[j] == '>') {
      return j + 1;
    }
  }
  return s.size();
}

// One step through a field whose markup is over the limit: text, comments and
// tags are dropped, except an end tag of an element still open, which closes
// it as usual. `dropped` holds the names of dropped start tags not yet closed.
std::size_t drop_one(std::string_view s, std::size_t i, std::string& out, OpenElements& open,
                     std::vector<std::string_view>& dropped, DeclaredEntities& declared) {
  if (s[i] != '<') {
    const std::size_t next = s.find('<', i);
    return next == std::string_view::npos ? s.size() : next;
  }
  const std::string_view rest = s.substr(i);
  const auto through = [&](std::string_view terminator) {
    const std::size_t end = s.find(terminator, i);
    return end == std::string_view::npos ? s.size() : end + terminator.size();
  };
  if (rest.starts_with("<!--")) return through("-->");
  if (rest.starts_with("<![CDATA[")) return through("]]>");
  if (rest.starts_with("<?")) return through("?>");
  if (rest.size() > 1 && rest[1] == '/') {
    const std::string_view name = tag_name(s, i + 2);
    if (!dropped.empty() && dropped.back() == name) {
      dropped.pop_back();
      return through(">");
    }
    if (open.contains(name)) return balance_end_tag(s, i, out, open, declared);
    return through(">");
  }
  if (rest.size() > 1 && is_name_start(static_cast<unsigned char>(rest[1]))) {
    const std::size_t end = tag_end(s, i);
    if (s[end - 1] == '>' && s[end - 2] != '/') dropped.push_back(tag_name(s, i + 1));
    return end;
  }
  return i + 1;
}

}  // namespace

void append_valid_utf8(std::string& out, std::string_view in) {
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t run = i + plain_ascii_run(in.substr(i));
    out.append(in.substr(i, run - i));
    i = run;
    if (i < in.size()) i = copy_char(in, i, out);
  }
}

std::string_view decode_feed_text(std::string_view bytes, std::string& storage) {
  const auto starts = [&](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  const char* utf16 = nullptr;
  std::optional<Utf8Shape> shape;
  if (starts("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (starts(std::string_view("\xFF\xFE\x00\x00", 4))) {
    bytes.remove_prefix(4);
    utf16 = "UTF-32LE";
  } else if (starts("\xFF\xFE")) {
    bytes.remove_prefix(2);
    utf16 = "UTF-16LE";
  } else if (starts("\xFE\xFF")) {
    bytes.remove_prefix(2);
    utf16 = "UTF-16BE";
  } else if (starts(std::string_view("<\0?\0", 4))) {
    utf16 = "UTF-16LE";
  } else if (starts(std::string_view("\0<\0?", 4))) {
    utf16 = "UTF-16BE";
  } else {
    std::string_view head = bytes;
    while (!head.empty() &&
           (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
      head.remove_prefix(1);
    const std::string label = declared_encoding(head);
    shape = utf8_shape(bytes);
    // A Western single-byte label over text that is UTF-8 throughout is the
    // label that is wrong: such bytes are very unlikely in windows-1252.
    const bool mislabelled = converter_name(label) == "windows-1252" && shape->multibyte && !shape->invalid;
    if (!is_utf8_label(label) && label != "utf-16" && !mislabelled &&
        convert_with_icu(converter_name(label).c_str(), bytes, storage))
      return storage;
    // No label, and not a single UTF-8 character among bytes that are not
    // UTF-8: the publisher's windows-1252 without a declaration.
    if (label.empty() && shape->invalid && !shape->multibyte &&
        convert_with_icu("windows-1252", bytes, storage))
      return storage;
  }
  if (utf16 && convert_with_icu(utf16, bytes, storage)) return storage;
  if (!shape) shape = utf8_shape(bytes);
  // Valid UTF-8 already, as nearly every feed is: no copy.
  if (!shape->invalid && !shape->nul) return bytes;
  storage.clear();
  storage.reserve(bytes.size());
  append_valid_utf8(storage, bytes);
  return storage;
}

RepairedXml repair_feed_xml(std::string_view s, const std::stop_token& stop, std::size_t max_entries,
                            const EntryCheck& check, const EntryRank& rank) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  OpenElements open(out, max_entries, check, rank);
  // Declared entities may add at most as much text again as the document has.
  DeclaredEntities declared(s.size() + (std::size_t{1} << 20));
  // Bytes of markup inside fields so far, in the open entry and outside
  // entries; a field in which the limit is reached is dropped from there on
  // while the depth stays at or below `cut_depth`'s field.
  std::size_t entry_markup = 0, outside_markup = 0;
  std::size_t cut_depth = 0;
  std::vector<std::string_view> dropped;
  std::size_t i = 0;
  std::size_t steps = 0;
  while (i < s.size()) {
    if ((++steps & 0xFFF) == 0 && stop.stop_requested()) return {};
    if (cut_depth != 0) {
      if (open.depth() >= cut_depth) {
        i = drop_one(s, i, out, open, dropped, declared);
        continue;
      }
      cut_depth = 0;
      dropped.clear();
    }
    // Plain text runs need no attention.
    std::size_t run = i;
    while (run < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[run]);
      if (c == '<' || c == '&' || c == 0 || c >= 0x80) break;
      ++run;
    }
    // Fields are the children of an entry, or of the root's children outside
    // entries; elements inside them are markup.
    const std::size_t field_depth = open.entry_depth() != 0 ? open.entry_depth() + 1 : 3;
    std::size_t& markup = open.entry_depth() != 0 ? entry_markup : outside_markup;
    const std::size_t depth_before = open.depth();
    out.append(s.substr(i, run - i));
    if (depth_before > field_depth) markup += run - i;
    i = run;
    const std::size_t written_before = out.size();
    if (i >= s.size()) break;
    const char c = s[i];
    if (c == '&') {
      i = copy_reference(s, i, out, declared);
    } else if (c == '<') {
      const std::string_view rest = s.substr(i);
      if (rest.starts_with("<!--"))
        i = copy_through(s, i, "-->", out);
      else if (rest.starts_with("<![CDATA["))
        i = copy_through(s, i, "]]>", out);
      else if (rest.starts_with("<!"))
        i = copy_doctype(s, i, out, declared);
      else if (rest.starts_with("<?"))
        i = copy_through(s, i, "?>", out);
      else if (rest.size() > 1 && rest[1] == '/')
        i = balance_end_tag(s, i, out, open, declared);
      else if (rest.size() > 1 && is_name_start(static_cast<unsigned char>(rest[1]))) {
        if (open.depth() >= field_depth && markup >= kMaxFieldMarkup) {
          cut_depth = field_depth;
          continue;
        }
        const std::string_view name = tag_name(s, i + 1);
        const std::size_t begin = out.size();
        const bool entry_before = open.entry_depth() != 0;
        i = copy_tag(s, i, out, declared);
        if (!open.empty()) open.back().has_children = true;
        if (out.back() == '>' && out[out.size() - 2] != '/')
          open.push(name, begin, out.size());
        else if (out.back() == '>')
          open.empty_element(name, begin, out.size());
        if (!entry_before && open.entry_depth() != 0) entry_markup = 0;
      } else {
        out += "&lt;";
        ++i;
      }
    } else {
      i = copy_char(s, i, out);
    }
    // An entry past the cap leaves the text shorter than before.
    if (std::max(depth_before, open.depth()) > field_depth && out.size() > written_before)
      markup += out.size() - written_before;
  }
  // A document cut short keeps what it had.
  while (!open.empty()) close_innermost(out, open);
  return open.finish();
}

std::size_t whole_offset(const RepairedXml& doc, std::size_t offset) {
  std::size_t whole = offset;
  for (const auto& r : doc.removed)
    if (r.at <= offset) whole += r.length;
  return whole;
}

std::string repair_xml(std::string_view utf8, const std::stop_token& stop) {
  return repair_feed_xml(utf8, stop).text;
}

}  // namespace kolvex::parser

namespace kolvex::parser {

std::string html_to_text(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<' && i + 1 < html.size() &&
        (is_name_start(static_cast<unsigned char>(html[i + 1])) || html[i + 1] == '/' ||
         html[i + 1] == '!')) {
      const std::size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (c != '&') {
      i = copy_char(html, i, out);
      continue;
    }
    // A reference: read into XML text, then unescape the five that stay escaped.
    std::string piece;
    DeclaredEntities none(0);
    i = copy_reference(html, i, piece, none);
    if (piece == "&lt;")
      out += '<';
    else if (piece == "&gt;")
      out += '>';
    else if (piece == "&amp;")
      out += '&';
    else if (piece == "&quot;")
      out += '"';
    else if (piece == "&apos;")
      out += '\'';
    else if (piece.starts_with("&amp;"))
      out.append("&").append(piece, 5);  // unknown: kept as written
    else
      out += piece;
  }
  return out;
}

}  // namespace kolvex::parser
