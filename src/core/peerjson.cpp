/*
 * One pass over the raw text counts the brackets open outside strings, and only text that stays
 * within maxDepth reaches the library's parser.
 */
#include "core/peerjson.h"

namespace tv {

json parsePeerJson(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inStr = false, esc = false;
  for (char c : text) {
    if (inStr) {
      // The character after a backslash is skipped, so \" does not end the string.
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') inStr = false;
    } else if (c == '"') {
      inStr = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return json(json::value_t::discarded);
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace tv
