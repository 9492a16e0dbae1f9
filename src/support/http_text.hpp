// Reading HTTP bodies as text: the charset of a Content-Type, decoding to
// UTF-8 as browsers label charsets, and the standard reason phrases.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

// The charset parameter of a Content-Type value, unquoted; absent when none.
std::optional<std::string> charset_of(std::string_view content_type);

// `bytes` as UTF-8, decoded with the charset `label` names (browser labels:
// "latin1" and "ascii" mean windows-1252, for example). No label or an
// unknown one means UTF-8; a byte-order mark decides over the label.
// Undecodable bytes become U+FFFD.
std::string decode_text(std::string_view bytes, std::optional<std::string_view> label);

// `bytes` in the charset ICU calls `converter`, as UTF-8; every undecodable
// sequence becomes U+FFFD. Absent when ICU has no such converter.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const char* converter);

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view http_reason_phrase(long status);

// "404 Not Found"; for a code without a standard phrase the number, followed
// by `unknown` when that is not empty.
std::string http_status_text(long status, std::string_view unknown = {});

// The status as the sync errors have always written it, after the backend
// client's own table: "599 <unknown status code>" for a code without a
// phrase, and two codes apart from the standard table: 103 and 425 have no
// phrase, 203 reads "Non Authoritative Information".
std::string rest_status_text(long status);

}  // namespace kolvex
