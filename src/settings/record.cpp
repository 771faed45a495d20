/*
 * Makes new printers with their switches on, which a plain record has off, and derives the Home
 * Assistant configuration.
 */
#include "settings/settings.h"

namespace tv {

printer newPrinter(std::string name) {
  printer p;
  p.name = std::move(name);
  p.camOn = p.stOn = p.coverOn = true;
  return p;
}

bool settings::haConfigured() const { return !haToken.empty() && (!haIn.empty() || !haOut.empty()); }

haCfg settings::ha() const { return haCfg{haURLs(haIn, haOut), haToken, haInsecure}; }

}  // namespace tv
