// The printer's report merged from full and partial JSON reports, rendered as a status line.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/statusline.h"
#include "core/values.h"

namespace tv {

struct trayInfo {
  std::string colour, type, slot, unit;
  // The tray in use as (unit << 8) + slot, the form of an extruder's "snow": units below 128 are AMS units
  // of four trays, 128 to 135 AMS HT units of one tray, 255 the main external spool and 254 the second one
  // (slot 0). -1 when nothing is loaded.
  int64_t feed = -1;
};

struct reportState {
  // Keys of "print" without special handling. Hashed: merge and statusLine look keys up for every report.
  std::unordered_map<std::string, json, textHash, std::equal_to<>> st;
  json amsUnits = json::array();
  int64_t trayNow = -1;
  json vt;   // null: no external spool object
  json vir;  // the list of external spools of printers that have several; null when not reported
  std::string lanIP;
  bool dual = false;
  std::array<std::optional<double>, 2> noz{}, nozt{};
  std::array<int64_t, 2> snow{-1, -1};
  int64_t activeNoz = 0;
  std::vector<double> bedDev;
  std::string rtsp;
  std::string lastOut;  // the last status line posted on the current connection

  // Takes the "print" object of one report; false (and nothing changed) when there is none.
  bool merge(const json& report);
  bool merge(json&& report);  // the same, moving the values out of the report instead of copying them
  trayInfo tray() const;
  std::string light() const;
  std::string amsList(int64_t feed) const;
  std::string statusLine() const;

  // statusLine keeps each rendered value and renders again only those that merge touched, since
  // it runs for every report. Code that changes the fields above directly calls redraw afterwards.
  void redraw() { dirty = allFields; }
  static constexpr uint32_t allFields = (uint32_t(1) << 26) - 1;
  mutable std::array<std::string, 26> rendered;
  mutable uint32_t dirty = allFields;  // bit i: value i of the line must be rendered again
};

}  // namespace tv
