// The user name: any bytes as a token whose payload may name it, and as a profile answer. Nothing
// crashes; a name read from a token is "u_" and something, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string user = tv::userFromToken(in);
  if (!user.empty() && (user.size() < 3 || user.rfind("u_", 0) != 0)) std::abort();
  tv::json v = tv::decodeCloud(in);
  std::string uid = tv::uidFrom(v);
  if (!uid.empty() && !v.is_object()) std::abort();
  return 0;
}
