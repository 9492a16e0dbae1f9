// URL helpers: parsing, resolution of relative references against a base (as
// browsers resolve them) and redaction for log lines.
#pragma once

#include <string>
#include <string_view>

namespace kolvex {

// scheme://host[:port]/path of an absolute URL, without user-info, query and
// fragment, for log lines. Text that is no URL becomes "<invalid URL>".
std::string redact_url(std::string_view url);

}  // namespace kolvex
