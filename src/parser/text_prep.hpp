// Byte-level preparation of feed documents: charset detection and conversion
// to UTF-8, and the one-pass repair that lets a strict XML parser read the
// sloppy markup found in real feeds without dropping text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex::parser {

// Decodes a feed's bytes to valid UTF-8 without BOM. The charset comes from
// the bytes only: BOM, else the XML declaration's encoding, else UTF-8.
// Latin-1 and ASCII labels are read as windows-1252; an unknown label falls
// back to UTF-8. Undecodable bytes and NUL become U+FFFD. Bytes that are
// valid UTF-8 already come back as a view of `bytes` (past a BOM); any other
// text is written to `storage`, which the result then views.
std::string_view decode_feed_text(std::string_view bytes, std::string& storage);

// Appends `in` to `out`, replacing invalid UTF-8 sequences and NUL by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view in);

// Rewrites valid UTF-8 markup so that a strict XML parser keeps all text:
// a bare "&" becomes "&amp;", HTML named references become their characters,
// unknown references stay literal ("&foo;" -> "&amp;foo;"), invalid numeric
// references become U+FFFD, a "<" that opens no markup becomes "&lt;", end
// tags are balanced against the open elements and a cut document is closed.
// Comments, CDATA sections, processing instructions and the DOCTYPE pass
// through unchanged. References never become markup: one that stands for
// "<", "&" and the like stays escaped. General entities of the internal DTD
// subset are expanded once each, their total capped. Linear in the input;
// answers "" once `stop` is requested.
std::string repair_xml(std::string_view utf8, const std::stop_token& stop = {});

// Raw markup inside a field (HTML pasted unescaped into a description) parses
// into an element per tag, each costing many times its bytes. An entry keeps
// at most this many bytes of it, and so does the document outside entries; a
// field in which the limit is reached ends before the tag that reaches it.
// Text, CDATA and escaped markup do not count.
inline constexpr std::size_t kMaxFieldMarkup = std::size_t{1} << 20;

// Where an entry lies in a repaired document: an item or entry element in the
// first three levels (root, its children, a channel's children), outside any
// other entry. Offsets into the repaired text.
struct EntrySpan {
  std::size_t begin = 0;    // its start tag's "<"
  std::size_t content = 0;  // just past its start tag
  std::size_t close = 0;    // its end tag's "<"; `end` for an empty-element tag
  std::size_t end = 0;      // just past its end tag
};

// Why a piece of markup cannot be read whole, and where.
struct MarkupError {
  std::size_t offset = 0;
  std::string description;
};

// Reads one entry's markup on its own: nothing when it is well formed.
using EntryCheck = std::function<std::optional<MarkupError>(std::string_view entry)>;

// The start tag of an element around an entry; `id` is the element's own
// among all the document opens.
struct EnclosingTag {
  std::size_t id = 0;
  std::string_view text;
};

// Where an entry stands when the cap chooses: the entries of the highest
// ranks are kept, and of equal ranks the earlier ones. `ancestors` are the
// elements around the entry, outermost first.
using EntryRank =
    std::function<std::int64_t(std::span<const EnclosingTag> ancestors, std::string_view entry)>;

struct RepairedXml {
  std::string text;
  std::vector<EntrySpan> entries;  // document order
  // Entries not kept, each checked and then left out of `text`: where their
  // text was taken out (offsets into `text`) and how much, in text order.
  struct Removal {
    std::size_t at = 0;
    std::size_t length = 0;
  };
  std::vector<Removal> removed;
  // The first of them that cannot be read whole; its offset is the whole
  // document's.
  std::optional<MarkupError> excess_error;
};

// repair_xml, also noting where the entries lie. At most `max_entries`
// entries are kept: those `rank` places highest, else the first ones. An
// entry that is not kept is handed to `check` and left out of the text, so
// that a document of countless entries costs no more than the ones it keeps.
// Entries are ranked only once there are more than `max_entries`.
RepairedXml repair_feed_xml(std::string_view s, const std::stop_token& stop = {},
                            std::size_t max_entries = SIZE_MAX, const EntryCheck& check = {},
                            const EntryRank& rank = {});

// The offset in the whole repaired document of `offset` in `doc.text`.
std::size_t whole_offset(const RepairedXml& doc, std::size_t offset);

// Plain text of an HTML fragment (a title written as markup): tags dropped,
// character references decoded, unknown ones kept as written.
std::string html_to_text(std::string_view html);

}  // namespace kolvex::parser
