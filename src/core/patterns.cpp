/*
 * The first rx() call runs build(), which compiles the expressions and fills the key set; later
 * calls return that same object by const reference. C++ initialises a function's static once even
 * when threads race for it, so callers need no lock. listSepReplacer shares nothing with the rest
 * and edits its own copy of the string.
 */
#include "core/patterns.h"

namespace tv {

namespace {
std::regex re(const char* p, bool icase = false) {
  auto f = std::regex::ECMAScript | std::regex::optimize;
  if (icase) f |= std::regex::icase;
  return std::regex(p, f);
}

patterns* build() {
  auto* p = new patterns;
  p->reAuthText = re("401|unauthorized", true);
  p->reNetText = re("refused|timed out|timeout", true);
  p->reDefaultName = re(R"(^(Mein Drucker|Drucker \d+)$)");
  p->reIPv4 = re(R"(^\d{1,3}(\.\d{1,3}){3}$)");
  // The pattern itself contains )" and that would end a plain raw string, hence the extra
  // delimiter.
  p->reEntityId = re(R"re("entity_id"\s*:\s*"([^"]+)")re");
  // Not anchored at the end, so eight hex digits match through their first six.
  p->reHexColour = re("^[0-9A-Fa-f]{6}");
  p->reAmsName = re("^([2-9]|HT)");
  p->reLeadNumber = re(R"(^\d+\.)");
  p->reHostName = re(R"(^[A-Za-z0-9.\-]+$)");
  p->reSerialText = re("^[A-Z0-9]+$");
  p->reCamEntity = re("_(kamera|camera)$");
  p->reCoverEntity = re("_(titelbild|cover_image)$");
  p->reEntityDomain = re(R"(^[a-z_]+\.)");
  p->reLastWord = re("_[^_]+$");
  p->haEntityKeys = {"print_status",
                     "print_progress",
                     "remaining_time",
                     "current_layer",
                     "total_layers",
                     "nozzle_temp",
                     "target_nozzle_temp",
                     "bed_temp",
                     "target_bed_temp",
                     "subtask_name",
                     "speed_profile",
                     "ip_address",
                     "left_nozzle_temp",
                     "left_target_nozzle_temp",
                     "right_nozzle_temp",
                     "right_target_nozzle_temp",
                     "chamber_light",
                     "camera_light",
                     "camera",
                     "p1p_camera",
                     "cover_image"};
  return p;
}
}  // namespace

// Never destroyed: workers may still use them while the process exits.
const patterns& rx() {
  static const patterns* p = build();
  return *p;
}

std::string listSepReplacer(std::string s) {
  for (char& c : s)
    if (c == ',' || c == ';') c = ' ';
  return s;
}

}  // namespace tv
