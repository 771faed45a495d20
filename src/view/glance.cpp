/*
 * Summarises the printers other than the active one and picks the next to show. Both the tooltip
 * and the turn skip the active entry, and the texts are built from the same state word.
 */
#include "view/glance.h"

#include "view/overlay.h"

namespace tv {

std::string glanceState(const glance& g) {
  std::string word = stateInfo(g.state).word;
  if (engine::isActive(g.state) && !g.pct.empty()) word += " " + g.pct + " %";
  return word;
}

int turnNext(const settings& s, const std::vector<glance>& all) {
  const int n = int(s.prn.size());
  for (int step = 1; step < n; step++) {
    // Wraps round the list: with three printers and active = 2 it tries 0, then 1.
    const int i = (s.active + step) % n;
    const printer& p = s.prn[size_t(i)];
    if (p.serial.empty()) continue;
    for (const auto& g : all)
      if (!g.active && g.serial == p.serial && engine::isActive(g.state)) return i;
  }
  return -1;
}

size_t u16Length(const std::string& text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); i++) {
    auto c = uint8_t(text[i]);
    // Continuation bytes add nothing, so the three bytes of "–" count as one unit.
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;  // four-byte sequences need a surrogate pair
  }
  return n;
}

std::string fleetTip(const std::string& activeTip, const std::vector<glance>& all, size_t limit) {
  std::string tip = activeTip;
  for (const auto& g : all) {
    if (g.active) continue;
    // Built aside first, so a line that would pass the limit is never added in part.
    std::string next = tip + "\n" + g.name + ": " + glanceState(g);
    if (u16Length(next) > limit) break;
    tip = std::move(next);
  }
  return tip;
}

}  // namespace tv
