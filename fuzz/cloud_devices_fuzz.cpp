// The printer list: any bytes as its answer. Nothing crashes; the lines are either "DEV|" lines with
// exactly six fields, or the one message that there is no printer; none holds a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/account.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tv::json v = tv::decodeCloud(std::string_view(reinterpret_cast<const char*>(data), size));
  auto lines = tv::printerLines(v);
  check(!lines.empty());
  for (const auto& l : lines) {
    check(l.find_first_of("\r\n") == std::string::npos);
    if (l.rfind("ERR|", 0) == 0) {
      check(lines.size() == 1 && l.rfind("ERR|Keine Drucker in diesem Konto gefunden", 0) == 0);
      continue;
    }
    size_t bars = 0;
    for (char c : l) bars += c == '|';
    check(l.rfind("DEV|", 0) == 0 && bars == 5);
  }
  return 0;
}
