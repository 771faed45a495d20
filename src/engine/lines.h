// The workers' event lines as the engine reads them.
#pragma once

#include <string>
#include <string_view>

namespace tv {

// What follows a line's known prefix ("ERR|AUTH|text" after "ERR|AUTH|" is "text").
inline std::string lineRest(std::string_view line, std::string_view prefix) {
  return std::string(line.substr(prefix.size()));
}

}  // namespace tv
