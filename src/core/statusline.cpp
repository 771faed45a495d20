/*
 * Writes a map as one status line and reads such a line back into a map. Writing follows
 * statusKeys, while reading accepts keys in any order.
 */
#include "core/statusline.h"

namespace tv {

const std::array<std::string_view, 26> statusKeys = {
    "st",  "pct",  "rem", "lay", "tlay", "noz",  "nozt", "bed",   "bedt", "job",   "err", "spd",   "col",
    "fil", "slot", "ams", "ip",  "cam",  "dual", "nozR", "noztR", "nozL", "noztL", "act", "light", "amsl"};

std::string statusLineFrom(const statusMap& values) {
  std::string s = "STATUS";
  for (auto k : statusKeys) {
    s += '|';
    s += k;
    s += '=';
    // A missing key still gets its "key=" with an empty value.
    if (auto it = values.find(k); it != values.end()) s += it->second;
  }
  return s;
}

void parseStatus(std::string_view line, statusMap& values) {
  bool first = true;
  while (true) {
    auto bar = line.find('|');
    auto piece = line.substr(0, bar);
    // The first piece is the line's leading word, skipped without a check.
    if (!first) {
      // Splits at the first "=": "job=a=b" stores "a=b" under "job".
      if (auto eq = piece.find('='); eq != std::string_view::npos)
        values.insert_or_assign(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    }
    first = false;
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
}

}  // namespace tv
