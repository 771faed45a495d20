/*
 * Cleans two address texts into a list: " ha// " yields "ha", while "/" alone yields no entry.
 */
#include "core/hacfg.h"

#include "core/values.h"

namespace tv {

std::vector<std::string> haURLs(std::string_view home, std::string_view away) {
  std::vector<std::string> r;
  for (auto a : {home, away}) {
    a = trimSpace(a);
    while (!a.empty() && a.back() == '/') a.remove_suffix(1);
    if (!a.empty()) r.emplace_back(a);
  }
  return r;
}

}  // namespace tv
