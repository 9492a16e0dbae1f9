// Standard reason phrases of HTTP status codes (IANA registry), for messages
// that name a status the way servers print it: "404 Not Found".
#pragma once

#include <string>
#include <string_view>

namespace kolvex {

// The phrase, or "<unknown status code>" for a code without one.
std::string_view http_reason_phrase(long status);

// "404 Not Found".
std::string http_status_text(long status);

}  // namespace kolvex
