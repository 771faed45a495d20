// Reports from a printer: any bytes, split at NUL into a run of reports merged one after the other, the
// way a status worker sees them. Besides the sanitizers it checks that every rendered line has the fixed
// shape, reads back to itself, matches a rendering from scratch, and that moving a report in gives the
// same state as copying it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "printer/report.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkLine(const std::string& line) {
  check(line.find_first_of("\r\n") == std::string::npos);
  std::string_view rest(line);
  check(rest.substr(0, 6) == "STATUS");
  rest.remove_prefix(6);
  for (auto key : tv::statusKeys) {
    check(!rest.empty() && rest.front() == '|');
    rest.remove_prefix(1);
    check(rest.substr(0, key.size()) == key && rest.substr(key.size(), 1) == "=");
    rest.remove_prefix(key.size() + 1);
    rest.remove_prefix(std::min(rest.find('|'), rest.size()));
  }
  check(rest.empty());
  tv::statusMap m;
  tv::parseStatus(line, m);
  check(m.size() == tv::statusKeys.size());
  check(tv::statusLineFrom(m) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  tv::reportState copied, moved;
  while (true) {
    auto cut = in.find('\0');
    tv::json report = tv::parseJson(in.substr(0, cut));
    tv::json again = report;
    bool a = copied.merge(report);
    bool b = moved.merge(std::move(again));
    check(a == b && a == tv::at(report, "print").is_object());
    auto line = copied.statusLine();
    checkLine(line);
    check(moved.statusLine() == line);
    tv::reportState full = copied;  // the kept values agree with a rendering from scratch
    full.redraw();
    check(full.statusLine() == line);
    if (cut == std::string_view::npos) break;
    in.remove_prefix(cut + 1);
  }
  return 0;
}
