// JSON from peers. The JSON library recurses when it copies, prints or frees a value, so a deeply
// nested document from a peer could overflow the stack; such documents are refused before parsing.
#pragma once

#include <string_view>

#include "core/values.h"

namespace tv {

inline constexpr int peerJsonMaxDepth = 64;

// The parsed value, or a discarded value (is_discarded()) for invalid or too deeply nested text.
json parsePeerJson(std::string_view text, int maxDepth = peerJsonMaxDepth);

}  // namespace tv
