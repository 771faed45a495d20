// The settings' fields as one table each for the settings and for a printer: where each lies in the file,
// how it is stored and read, whether it belongs to the connection signature, and what saving the settings
// dialog does with it. Loading, saving, the connection signature and the dialog's take-over all go by
// these tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace tv {

// How a field is written in the file and read back.
enum class fieldType : uint8_t {
  text,         // as it is
  secret,       // protected ("dpapi:" + hexadecimal); an older plain value still reads
  flagOne,      // "1" is on, anything else off
  flagNotZero,  // "0" is off, an empty value the default, anything else on
  number,       // a whole number, kept within lo..hi (see outside)
};

// What a number outside lo..hi reads as.
enum class outside : uint8_t { clamp, fallback };

// Which save writes a field of the settings.
enum class fieldGroup : uint8_t {
  general,   // the settings dialog's save
  account,   // also the sign-in's save
  position,  // the window's place, saved when it moves
};

// What saving the settings dialog does with a field.
enum class dialogRule : uint8_t {
  take,      // the dialog's value
  keepLive,  // the dialog's value when it changed it, else the live value (changed meanwhile elsewhere)
  live,      // the live value: the dialog does not edit it
};

// What a default may depend on.
struct fieldCtx {
  std::string docsDir;     // the user's documents folder
  int number = 0;          // the printer's number in the file, from 1
  bool camDefault = true;  // "KameraAn"/"StatusAn" of a printer without them: the older layout's values
  bool statusDefault = true;
};

template <class Rec>
struct fieldDef {
  std::string_view section;  // empty for a printer's fields: "Drucker_" + its number
  std::string_view key;
  fieldType type = fieldType::text;
  std::string_view def;                             // the value of a missing key, as stored
  std::string (*defFn)(const fieldCtx&) = nullptr;  // instead of def, when set
  int64_t lo = 0, hi = 0;
  outside out = outside::clamp;
  bool conn = false;  // a change restarts the connections
  dialogRule dialog = dialogRule::take;
  fieldGroup group = fieldGroup::general;
  // The value as text: "1"/"0" for flags, decimal for numbers, the secret in clear.
  std::string (*get)(const Rec&) = nullptr;
  // Sets the value from text that the type's rule has read.
  void (*set)(Rec&, std::string_view) = nullptr;

  std::string defaultFor(const fieldCtx& c) const { return defFn ? defFn(c) : std::string(def); }
};

std::span<const fieldDef<settings>> settingsFields();
std::span<const fieldDef<printer>> printerFields();

// Reads one field as its type says; store.get(section, key, default).
template <class Rec>
void readField(const fieldDef<Rec>& f, iniStore& store, const std::string& section, const fieldCtx& c, Rec& r);

// Writes one field; a secret that cannot be protected is never written in clear (see putSecret). True
// when the value is in the file afterwards.
template <class Rec>
bool writeField(const fieldDef<Rec>& f, iniStore& store, const std::string& section, const Rec& r);

// Writes a secret: what the key holds stays when it is this very secret, a new protection otherwise; when
// the secret cannot be protected, the key is emptied unless it holds this secret. True when the key holds
// the secret afterwards.
bool putSecret(iniStore& store, const std::string& section, std::string_view key, const std::string& text);

}  // namespace tv
