// What the settings and help dialogs show, decided without a window: the connection test's lines, the
// account text, the Home Assistant entity choice and the project link.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view/geom.h"

namespace tv {

struct settings;

struct shownText {
  std::string text;
  argb colour = col::muted;
};

// One line of the connection test: a result "ok:…", "warn:…" or "err:…" with its caption.
shownText probeLine(std::string_view caption, std::string_view result);

// A result line of the probe worker split into camera and status result; false when it is not one.
bool probeResults(std::string_view line, std::string& cam, std::string& st);

// The account section's text; clAuthBad: the cloud refused the stored sign-in.
shownText accountText(const settings& s, bool clAuthBad);

// The ffmpeg status line for the program found ("" when none).
shownText ffText(std::string_view found);

// Camera and image entities of Home Assistant as (id, shown name), and the choice among them.
struct entityList {
  std::vector<std::pair<std::string, std::string>> cams, imgs;

  void clear() {
    cams.clear();
    imgs.clear();
  }
  // A "CAM|" or "IMG|" line of the entity-list worker; false for other lines.
  bool addLine(std::string_view line);
  // Name (id) of a chosen entity, the bare id when it is not listed, none when nothing is chosen.
  static std::string label(const std::vector<std::pair<std::string, std::string>>& list, const std::string& id,
                           std::string_view none);
  // The cover image that belongs to the chosen camera, else the first cover image; "" when there is none.
  std::string coverGuess(const std::string& camChoice) const;
  // The success line after "HAOK|".
  std::string okText(std::string_view address) const;
};

// The next choice of an entity cycle: none → first → … → last → none; a choice not listed → first.
std::string cycleEntity(const std::vector<std::pair<std::string, std::string>>& list, const std::string& choice);
// What an entity cycle with an empty list shows.
inline constexpr const char* entityFirstLoad = "erst „Aus HA laden“";

// "Projektseite: " and the address without the secure scheme, fragment and trailing "/".
std::string projectLinkText(std::string_view url);

}  // namespace tv
