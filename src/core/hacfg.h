// What a Home Assistant worker needs to reach the server, copied from the settings when it starts.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct haCfg {
  std::vector<std::string> urls;  // base addresses in the order to try
  std::string token;
  bool insecure = false;  // accept any server certificate
  // Sees every message the status stream's reading task receives; tests use it to fault that task.
  std::function<void(std::string_view)> inspect;
};

// The configured addresses without surrounding white space and trailing "/", home first; empty ones dropped.
std::vector<std::string> haURLs(std::string_view home, std::string_view away);

}  // namespace tv
