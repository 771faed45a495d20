// Writes printers into a settings file exactly as the program stores it (access code protected for the
// current user), so that a development run can point the program at the simulated printers.
//   tvsetup.exe <Tarvolin.ini> [printer=N] name=... ip=... serial=... code=... [camType=0|1|2] [active=N]
// printer=N (from 1) picks the printer that the fields after it fill, appending it when it is the next
// one; active=N makes printer N the active one.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/secret.h"
#include "settings/settings.h"

namespace {
std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? size_t(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: tvsetup <Tarvolin.ini> [printer=N] name=... ip=... serial=... code=... [camType=0|1|2] "
               "[active=N]\n", stderr);
    return 2;
  }
  tv::protectFn = [](const std::string& b) { return tv::dpapi(b, true); };
  tv::unprotectFn = [](const std::string& b) { return tv::dpapi(b, false); };
  tv::winIni store(utf8(argv[1]));
  tv::settings s = tv::loadSettings(store, "");
  tv::printer* p = &s.cur();
  for (int i = 2; i < argc; i++) {
    std::string a = utf8(argv[i]);
    auto eq = a.find('=');
    if (eq == std::string::npos) continue;
    std::string k = a.substr(0, eq), v = a.substr(eq + 1);
    int n = std::atoi(v.c_str());
    if (k == "printer" && n >= 1 && size_t(n) <= s.prn.size() + 1) {
      if (size_t(n) > s.prn.size()) s.prn.push_back(tv::newPrinter("Drucker " + v));
      p = &s.prn[size_t(n - 1)];
    } else if (k == "active" && n >= 1 && size_t(n) <= s.prn.size()) {
      s.active = n - 1;
    } else if (k == "name") p->name = v;
    else if (k == "ip") p->ip = v;
    else if (k == "serial") p->serial = v;
    else if (k == "code") p->code = v;
    else if (k == "camType" && n >= 0 && n <= 2) p->camType = n;
    else {
      std::fprintf(stderr, "unknown field %s\n", k.c_str());
      return 2;
    }
  }
  s.savePrinters(store);
  return 0;
}
