/*
 * Encrypts or decrypts a byte string through DPAPI, one call per direction, and returns an owned
 * copy or nullopt.
 */
#include <windows.h>
#include <dpapi.h>

#include "core/protect.h"

namespace tv {

std::optional<std::string> dpapi(const std::string& bytes, bool protect) {
  if (bytes.empty()) return std::nullopt;
  // The cast is needed because DATA_BLOB has no const form; DPAPI only reads the input.
  DATA_BLOB in{DWORD(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
  DATA_BLOB out{0, nullptr};
  // Bound to the current user; never a prompt.
  BOOL ok = protect ? CryptProtectData(&in, L"Tarvolin", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                    : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  if (!ok) return std::nullopt;
  std::optional<std::string> r;
  // Copy before LocalFree releases the system's buffer; a zero-length result stays nullopt, just
  // like a failure.
  if (out.pbData && out.cbData) r.emplace(reinterpret_cast<const char*>(out.pbData), out.cbData);
  if (out.pbData) LocalFree(out.pbData);
  return r;
}

}  // namespace tv
