/*
 * Builds the texts and colours of the settings dialogs from worker result lines, the settings and
 * the entity lists. Worker lines are recognised by their prefix and cut at "|"; a parser that
 * returns false leaves its outputs untouched, so the caller can offer the line elsewhere.
 * entityList collects cameras and images line by line, and label, coverGuess and cycleEntity then
 * work on those lists in order of arrival.
 */
#include "view/settingsview.h"

#include <regex>

#include "core/patterns.h"
#include "core/values.h"
#include "settings/settings.h"

namespace tv {

// Cuts at the first colon only, so "err:Port 80: zu" keeps "Port 80: zu" as its text. A kind other
// than "ok" or "warn" gets the red cross, and an empty result gives an empty line.
shownText probeLine(std::string_view caption, std::string_view result) {
  if (result.empty()) return {};
  size_t colon = result.find(':');
  std::string_view kind = result.substr(0, colon);
  std::string_view text = colon == std::string_view::npos ? std::string_view() : result.substr(colon + 1);
  const char* mark = "✗";
  argb colour = col::red;
  if (kind == "ok") mark = "✓", colour = col::green;
  else if (kind == "warn") mark = "!", colour = col::amber;
  return {std::string(mark) + "  " + std::string(caption) + ": " + std::string(text), colour};
}

bool probeResults(std::string_view line, std::string& cam, std::string& st) {
  if (!line.starts_with("PROBE|")) return false;
  line.remove_prefix(6);
  // The first bar separates the two results; further bars stay in st.
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return false;
  cam = std::string(line.substr(0, bar));
  st = std::string(line.substr(bar + 1));
  return true;
}

shownText accountText(const settings& s, bool clAuthBad) {
  // Tested before the plain signed-in case, which would otherwise hide the refusal. Without a
  // token clAuthBad has no effect.
  if (!s.token.empty() && clAuthBad)
    return {"Anmeldung abgelaufen – bitte neu anmelden.\nBis dahin Status nur im Heimnetz", col::amber};
  if (!s.token.empty())
    return {"Angemeldet" + (s.email.empty() ? std::string(" (per Token)") : ": " + s.email) +
                "\nStatus von unterwegs für alle Konto-Drucker",
            col::green};
  return {"Nicht angemeldet.\nOptional: für den Status von unterwegs und die automatische Einrichtung.", col::muted};
}

shownText ffText(std::string_view found) {
  if (found.empty()) return {"ffmpeg.exe nicht gefunden – nur für Videostream-Drucker nötig", col::muted};
  return {"✓  gefunden: " + std::string(found), col::green};
}

bool entityList::addLine(std::string_view line) {
  bool cam = line.starts_with("CAM|"), img = line.starts_with("IMG|");
  if (!cam && !img) return false;
  line.remove_prefix(4);
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return true;  // fewer than three parts: ignored
  std::string id(line.substr(0, bar)), name(line.substr(bar + 1));
  if (name.empty()) name = id;
  if (cam) {
    cams.emplace_back(id, name);
  } else {
    imgs.emplace_back(id, name);
    // An image entity can carry the camera picture (an option of the integration).
    if (std::regex_search(id, rx().reCamEntity)) cams.emplace_back(id, name);
  }
  return true;
}

std::string entityList::label(const std::vector<std::pair<std::string, std::string>>& list, const std::string& id,
                              std::string_view none) {
  if (id.empty()) return std::string(none);
  for (const auto& [eid, name] : list)
    if (eid == id) return name + " (" + id + ")";
  return id;
}

// The stem is camChoice after removing the first match of reEntityDomain and then of reLastWord.
// The first cover image whose id, without "image.", begins with the stem wins; otherwise the first
// cover image in the list is returned.
std::string entityList::coverGuess(const std::string& camChoice) const {
  std::string stem;
  if (!camChoice.empty()) {
    stem = std::regex_replace(camChoice, rx().reEntityDomain, "", std::regex_constants::format_first_only);
    stem = std::regex_replace(stem, rx().reLastWord, "", std::regex_constants::format_first_only);
  }
  std::string first;
  for (const auto& [id, name] : imgs) {
    if (!std::regex_search(id, rx().reCoverEntity)) continue;
    if (first.empty()) first = id;
    std::string_view bare(id);
    if (bare.starts_with("image.")) bare.remove_prefix(6);
    // Every id begins with an empty stem, so without the first test an empty stem would count as a
    // match.
    if (!stem.empty() && bare.starts_with(stem)) return id;
  }
  return first;
}

std::string entityList::okText(std::string_view address) const {
  return "✓  Verbunden über " + std::string(address) + " – " + itoa(int64_t(cams.size())) + " Kamera(s), " +
         itoa(int64_t(imgs.size())) + " Bild(er)";
}

std::string cycleEntity(const std::vector<std::pair<std::string, std::string>>& list, const std::string& choice) {
  if (list.empty()) return choice;
  // Taking the last one matters for duplicates: in a, a, b the choice a moves on to b, whereas the
  // first position would lead back to a forever.
  size_t pos = 0;  // 1-based position of the last entry with that id
  for (size_t i = 0; i < list.size(); i++)
    if (list[i].first == choice) pos = i + 1;
  // Position 0 stands for no choice. With three entries the positions run 0, 1, 2, 3, 0, and an
  // unlisted choice starts from 0 and so reaches the first entry.
  size_t next = (pos + 1) % (list.size() + 1);
  return next == 0 ? std::string() : list[next - 1].first;
}

std::string projectLinkText(std::string_view url) {
  if (url.starts_with("https://")) url.remove_prefix(8);
  // The fragment is cut first, so that a slash directly before "#" becomes the last character and
  // is removed below.
  if (size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  if (url.ends_with('/')) url.remove_suffix(1);
  return "Projektseite: " + std::string(url);
}

}  // namespace tv
