#include "core/proc.h"

namespace tv {

namespace {

// One argument as the C runtime's and CommandLineToArgvW's parsing reads it back: quoted when it is
// empty or holds blanks or quotes; backslashes count only before a quote, so those (and the ones
// before the closing quote) are doubled, and the quote itself is escaped.
void quoteArg(std::string& out, std::string_view a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += a;
    return;
  }
  out += '"';
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      slashes++;
      continue;
    }
    if (c == '"') out.append(slashes * 2 + 1, '\\');
    else out.append(slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string winCmdLine(std::string_view exe, const std::vector<std::string>& args) {
  // The program's name is read up to the closing quote without any escapes; a path cannot hold a quote.
  std::string out;
  out += '"';
  out += exe;
  out += '"';
  for (const auto& a : args) {
    out += ' ';
    quoteArg(out, a);
  }
  return out;
}

}  // namespace tv
