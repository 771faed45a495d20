// ffmpeg's error output: the access code never survives the masking in any form, no address keeps its
// user information, and the line that is shown comes from the masked output.
#include <cctype>
#include <string>
#include <string_view>

#include "camera/video.h"

namespace {

bool hasNoCase(std::string_view s, size_t at, std::string_view p) {
  if (s.size() - at < p.size()) return false;
  for (size_t i = 0; i < p.size(); i++)
    if (std::tolower(static_cast<unsigned char>(s[at + i])) != p[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t n = std::min<size_t>(data[0] % 33, size - 1);  // access codes are short
  std::string code(reinterpret_cast<const char*>(data + 1), n);
  std::string_view out(reinterpret_cast<const char*>(data + 1 + n), size - 1 - n);

  const std::string masked = tv::maskSecrets(out, code);
  // A code made of the mask's own character could be spelled by the mask itself.
  if (!code.empty() && code.find('*') == std::string::npos) {
    if (masked.find(code) != std::string::npos) __builtin_trap();
    if (masked.find(tv::escapeData(code)) != std::string::npos) __builtin_trap();
  }
  for (size_t i = 0; i < masked.size(); i++) {
    size_t skip = hasNoCase(masked, i, "rtsps://") ? 8 : hasNoCase(masked, i, "rtsp://") ? 7 : 0;
    if (!skip) continue;
    size_t from = i + skip, to = masked.find_first_of("/?# \t\r\n", from);
    if (to == std::string::npos) to = masked.size();
    size_t at = masked.rfind('@', to - 1);
    if (at != std::string::npos && at >= from && masked.compare(from, at - from, "***") != 0) __builtin_trap();
  }

  // The shown line is one of the masked lines, trimmed.
  auto end = tv::ffmpegEnded(out, code);
  if (end.last.find('\n') != std::string::npos || masked.find(end.last) == std::string::npos) __builtin_trap();
  if (!end.last.empty() && (std::isspace(static_cast<unsigned char>(end.last.front())) ||
                            std::isspace(static_cast<unsigned char>(end.last.back()))))
    __builtin_trap();
  if (end.message().rfind("ffmpeg beendet", 0) != 0) __builtin_trap();
  return 0;
}
