// Regular expressions and lookup sets built once at start and never changed.
#pragma once

#include <regex>
#include <set>
#include <string>

namespace tv {

struct patterns {
  std::regex reAuthText;     // ffmpeg messages that mean refused credentials
  std::regex reNetText;      // ffmpeg messages that mean a network failure
  std::regex reDefaultName;  // printer names that the account's name may replace
  std::regex reIPv4;
  std::regex reEntityId;  // group 1: the entity id in a Home Assistant message
  std::regex reHexColour;
  std::regex reAmsName;
  std::regex reLeadNumber;
  std::regex reHostName;
  std::regex reSerialText;
  std::regex reCamEntity;
  std::regex reCoverEntity;
  std::regex reEntityDomain;
  std::regex reLastWord;
  std::set<std::string> haEntityKeys;
};

const patterns& rx();

// Every "," and ";" becomes one blank (AMS list values).
std::string listSepReplacer(std::string s);

}  // namespace tv
