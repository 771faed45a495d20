// The cloud account as the rest of the program sees it.
#pragma once

#include <string>

namespace tv {

// One printer of the account, as the sign-in collects it from "DEV|" lines.
struct accDev {
  std::string serial, name, code, online, model;
};

}  // namespace tv
