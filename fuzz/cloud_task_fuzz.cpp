// The last-task answer of the cover worker: any bytes as its body, with a serial number taken from the
// first bytes. Nothing crashes; a picked hit belongs to this printer or to none in particular, and its
// title is clean.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/account.h"
#include "cloud/cover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = std::min(in.find('\n'), in.size());
  std::string serial(in.substr(0, std::min<size_t>(cut, 20)));
  tv::json v = tv::decodeCloud(in.substr(std::min(cut + 1, in.size())));
  tv::taskCover t = tv::lastTaskCover(v, serial);
  if (t.title.find_first_of("|\r\n") != std::string::npos) std::abort();
  if (!t.url.empty() && !v.is_object()) std::abort();
  return 0;
}
