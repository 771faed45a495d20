// The depth-bounded JSON decode every peer's text goes through.
#include "core/json.h"

namespace tv {

namespace {

// The DOM builder of the JSON library behind a depth guard: parsing itself is iterative, but copying,
// writing and comparing the result recurse once per level.
struct depthLimitedSax {
  using dom = nlohmann::detail::json_sax_dom_parser<json>;
  dom inner;
  int depth = 0;

  explicit depthLimitedSax(json& result) : inner(result, false) {}

  bool null() { return inner.null(); }
  bool boolean(bool v) { return inner.boolean(v); }
  bool number_integer(json::number_integer_t v) { return inner.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return inner.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return inner.number_float(v, s); }
  bool string(json::string_t& v) { return inner.string(v); }
  bool binary(json::binary_t& v) { return inner.binary(v); }
  bool key(json::string_t& v) { return inner.key(v); }
  bool start_object(std::size_t n) { return ++depth <= maxJsonDepth && inner.start_object(n); }
  bool end_object() {
    --depth;
    return inner.end_object();
  }
  bool start_array(std::size_t n) { return ++depth <= maxJsonDepth && inner.start_array(n); }
  bool end_array() {
    --depth;
    return inner.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& e) {
    return inner.parse_error(pos, tok, e);
  }
};

}  // namespace

json parseJson(std::string_view bytes) {
  try {
    json result;
    depthLimitedSax sax(result);
    if (!json::sax_parse(bytes, &sax)) return json::value_t::discarded;
    return result;
  } catch (...) {
    return json::value_t::discarded;
  }
}

}  // namespace tv
