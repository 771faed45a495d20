// File-system questions asked by path text.
#include "core/fspath.h"

#include <fstream>
#include <system_error>

namespace tv {

std::string joinPath(const std::string& dir, const std::string& name) { return pathText(fsPath(dir) / fsPath(name)); }

bool fileExists(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(fsPath(path), ec);
  // A path whose status cannot be read counts as missing, and so does a directory.
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

bool dirWritable(const std::string& dir) {
  auto probe = fsPath(joinPath(dir, "~tvn_write_test.tmp"));
  bool ok = false;
  {
    // The inner scope closes the probe before it is removed, because Windows does not normally
    // delete a file that is still open.
    std::ofstream f(probe, std::ios::binary | std::ios::trunc);
    ok = f.is_open();
  }
  std::error_code ec;
  if (ok) std::filesystem::remove(probe, ec);
  return ok;
}

}  // namespace tv
