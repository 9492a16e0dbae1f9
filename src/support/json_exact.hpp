// The compact text of a large value, written into a string of exactly its
// size: a string that grows while it is written holds up to twice the text.
// Costs a second walk over the value; meant for replies that can be large.
#pragma once

#include <memory>
#include <string>

#include "support/json.hpp"

namespace kolvex {

namespace json_exact_detail {

class CountingOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++size; }
  void write_characters(const char*, std::size_t length) override { size += length; }
  std::size_t size = 0;
};

}  // namespace json_exact_detail

// Same text as dump_compact(value).
template <class J>
std::string dump_compact_exact(const J& value) {
  using Serializer = nlohmann::detail::serializer<J>;
  auto counter = std::make_shared<json_exact_detail::CountingOutput>();
  Serializer(counter, ' ', J::error_handler_t::replace).dump(value, false, false, 0);
  std::string out;
  out.reserve(counter->size);
  Serializer(nlohmann::detail::output_adapter<char>(out), ' ', J::error_handler_t::replace)
      .dump(value, false, false, 0);
  return out;
}

}  // namespace kolvex
