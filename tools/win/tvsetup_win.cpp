// Writes printers into a settings file exactly as the program stores it (access code protected for the
// current user), so that a development run can point the program at the simulated printers.
//   tvsetup.exe <Tarvolin.ini> name=... ip=... serial=... code=... [model=...] [cam=0] [camType=0|1|2]
//               [conn=0..3] [imgsrc=0..2] [hacam=...] [ha-in=... ha-out=... ha-token=... ha-insecure=0|1]
//               [fps=N]
//               [active=N] [ini=Section/Key=Value …] [--next name=... …]
// "--next" starts the next printer of the list; active=N (from 1) makes printer N the active one. The
// Home Assistant fields (token protected) and the video printers' pictures per second are written with
// the other general settings. ini= writes one key as it is, after everything else (for keys this tool
// has no field for).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/protect.h"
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
    std::fputs(
        "usage: tvsetup <Tarvolin.ini> name=... ip=... serial=... code=... [model=...] [cam=0] "
        "[camType=0|1|2] [active=N] [ini=Section/Key=Value ...] [--next name=... ...]\n",
        stderr);
    return 2;
  }
  tv::protectFn = [](const std::string& b) { return tv::dpapi(b, true); };
  tv::unprotectFn = [](const std::string& b) { return tv::dpapi(b, false); };
  tv::winIni store(utf8(argv[1]));
  tv::settings s = tv::loadSettings(store, "");
  size_t at = size_t(s.active);
  int activeArg = 0;
  bool general = false;
  struct rawKey {
    std::string section, key, value;
  };
  std::vector<rawKey> raw;
  for (int i = 2; i < argc; i++) {
    std::string a = utf8(argv[i]);
    if (a == "--next") {
      s.prn.push_back(tv::newPrinter("Drucker " + std::to_string(s.prn.size() + 1)));
      at = s.prn.size() - 1;
      continue;
    }
    tv::printer& p = s.prn[at];
    auto eq = a.find('=');
    if (eq == std::string::npos) continue;
    std::string k = a.substr(0, eq), v = a.substr(eq + 1);
    if (k == "name") p.name = v;
    else if (k == "ip") p.ip = v;
    else if (k == "serial") p.serial = v;
    else if (k == "code") p.code = v;
    else if (k == "model") p.model = v;
    else if (k == "cam") p.camOn = v != "0";
    else if (k == "camType" && (v == "0" || v == "1" || v == "2")) p.camType = tv::camKind(v[0] - '0');
    else if (k == "active" && std::atoi(v.c_str()) >= 1) activeArg = std::atoi(v.c_str());
    else if (k == "conn") p.conn = tv::connChoice(std::atoi(v.c_str()));
    else if (k == "imgsrc") p.imgSrc = tv::picSource(std::atoi(v.c_str()));
    else if (k == "hacam") p.haCam = v;
    else if (k == "ha-in") s.haIn = v, general = true;
    else if (k == "ha-out") s.haOut = v, general = true;
    else if (k == "ha-token") s.haToken = v, general = true;
    else if (k == "ha-insecure") s.haInsecure = v == "1", general = true;
    else if (k == "fps") s.videoFps = std::atoi(v.c_str()), general = true;
    else if (k == "ini") {
      auto slash = v.find('/'), is = v.find('=');
      if (slash == 0 || slash == std::string::npos || is == std::string::npos || is < slash + 2) {
        std::fprintf(stderr, "ini= needs Section/Key=Value, not %s\n", v.c_str());
        return 2;
      }
      raw.push_back({v.substr(0, slash), v.substr(slash + 1, is - slash - 1), v.substr(is + 1)});
    } else {
      std::fprintf(stderr, "unknown field %s\n", k.c_str());
      return 2;
    }
  }
  if (activeArg >= 1 && size_t(activeArg) <= s.prn.size()) s.active = activeArg - 1;
  if (general) s.save(store);
  else s.savePrinters(store);
  for (const rawKey& r : raw) store.set(r.section, r.key, r.value);
  return 0;
}
