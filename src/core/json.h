// JSON values from peers: the library's type, and one decode that bounds the nesting depth.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace tv {

using json = nlohmann::json;

// Decodes text from a peer. Malformed JSON, nesting deeper than maxJsonDepth or anything else that goes
// wrong gives a discarded value; nothing throws. The depth limit keeps the recursive parts of the JSON
// library (copy, dump, compare) off a deep stack.
inline constexpr int maxJsonDepth = 64;
json parseJson(std::string_view text);

}  // namespace tv
