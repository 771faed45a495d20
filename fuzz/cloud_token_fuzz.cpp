// Sign-in answers: any bytes as the body of a password, e-mail code or authenticator answer, and the same
// bytes as a pasted token. Nothing crashes; only an object yields a token; a pasted token has no blanks
// around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/account.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  tv::json v = tv::decodeCloud(in);
  std::string token = tv::tokenFrom(v);
  if (!token.empty() && !v.is_object()) std::abort();
  (void)tv::clean(tv::at(v, "tfaKey"));
  (void)tv::toStr(tv::at(v, "loginType"));
  (void)tv::toStr(tv::at(v, "code"));
  std::string p = tv::pastedToken(in);
  if (!p.empty() && (tv::trimSpace(p).size() != p.size())) std::abort();
  return 0;
}
