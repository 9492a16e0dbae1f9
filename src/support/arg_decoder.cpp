/*
 * Words a JSON value for the "invalid type" errors of the decoders: scalars are quoted with their
 * value, while arrays and objects are named by kind only.
 */
#include "support/arg_decoder.hpp"

namespace kolvex {

std::string json_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string:
      // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw while
      // the error text is being built.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace kolvex
