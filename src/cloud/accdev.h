// One printer of the cloud account, as the sign-in collects it from "DEV|" lines.
#pragma once

#include <string>

namespace tv {

struct accDev {
  std::string serial, name, code, online, model;
};

}  // namespace tv
