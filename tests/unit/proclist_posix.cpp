#include <fstream>
#include <string>

#include "proclist.h"

bool tvt::ffmpegRuns(uint32_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.rfind("ffmpeg", 0) != 0) return false;
  // A child that died but is not reaped yet is a zombie, not a running program.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(stat, s);
  auto close = s.rfind(')');
  return close != std::string::npos && close + 2 < s.size() && s[close + 2] != 'Z';
}
