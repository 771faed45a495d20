// The status line every status source speaks: "STATUS" and 26 "|key=value" pairs in a fixed order.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tv {

using statusMap = std::map<std::string, std::string, std::less<>>;

// A colour is written as RRGGBB: at most this many characters of what a source gives.
inline constexpr std::size_t colourChars = 6;

// The 26 keys of a status line, in their fixed order.
extern const std::array<std::string_view, 26> statusKeys;

std::string statusLineFrom(const statusMap& values);
void parseStatus(std::string_view line, statusMap& values);

}  // namespace tv
