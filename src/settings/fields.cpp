/*
 * Describes how each field of the settings and of a printer is stored, and reads or writes one
 * field by its table row. A row is made from a member pointer, which fixes its getter and setter
 * at compile time; chained builders then set what differs from a plain text field. readField
 * applies the row's type rule to the stored text and hands the result to the setter, so a setter
 * does no checking of flags or ranges itself. writeField goes the other way, with secrets passing
 * through putSecret.
 */
#include "settings/fields.h"

#include <array>
#include <climits>
#include <type_traits>

#include "core/values.h"
#include "settings/secret.h"

namespace tv {

namespace {

// Takes the record type out of a member pointer, so that a row given only &S::alpha knows that it
// belongs to settings.
template <class T>
struct memberOf;
template <class R, class V>
struct memberOf<V R::*> {
  using rec = R;
};

// The member is a template argument, so each field gets a plain function of its own whose address
// fits into fieldDef::get. Enumerations take the last branch and come out as their number:
// overlayMode::compact gives "1".
template <class Rec, auto M>
std::string getOf(const Rec& r) {
  const auto& v = r.*M;
  using T = std::decay_t<decltype(v)>;
  if constexpr (std::is_same_v<T, std::string>) return v;
  else if constexpr (std::is_same_v<T, bool>) return v ? "1" : "0";
  else return itoa(int64_t(v));
}

// Counterpart of getOf, for text that readField has already settled. Numbers are cast without a
// check: connChoice is one byte wide, so a 300 let through here would become 44. The row's range
// has to fit the member's type.
template <class Rec, auto M>
void setOf(Rec& r, std::string_view text) {
  auto& v = r.*M;
  using T = std::decay_t<decltype(v)>;
  if constexpr (std::is_same_v<T, std::string>) v = std::string(text);
  else if constexpr (std::is_same_v<T, bool>) v = text == "1";
  else v = T(atoiDef(text, 0));
}

// One row of a table; the builders below set what differs from a plain text field.
template <auto M>
struct row {
  using Rec = typename memberOf<decltype(M)>::rec;
  fieldDef<Rec> f;

  // lo and hi stay 0 until range() is called, so a number row without it would clamp every stored
  // value to 0.
  row(std::string_view section, std::string_view key, fieldType type = fieldType::text, std::string_view def = "") {
    f.section = section;
    f.key = key;
    f.type = type;
    f.def = def;
    f.get = &getOf<Rec, M>;
    f.set = &setOf<Rec, M>;
  }
  row& range(int64_t lo, int64_t hi, outside out = outside::clamp) {
    f.lo = lo;
    f.hi = hi;
    f.out = out;
    return *this;
  }
  row& conn() {
    f.conn = true;
    return *this;
  }
  row& dialog(dialogRule r) {
    f.dialog = r;
    return *this;
  }
  row& group(fieldGroup g) {
    f.group = g;
    return *this;
  }
  // A plain function pointer, so a lambda given here cannot capture anything; what the default
  // depends on has to come in through fieldCtx. It takes the place of def.
  row& defaults(std::string (*fn)(const fieldCtx&)) {
    f.defFn = fn;
    return *this;
  }
  // Replaces the generated setter where a field accepts only certain texts, as the region does:
  // whatever is not "China" becomes "Global".
  row& setter(void (*fn)(Rec&, std::string_view)) {
    f.set = fn;
    return *this;
  }
  // Lets a chain of builders, which ends in a row&, stand as an element of the tables. The
  // definition is copied out, so the temporary row may go afterwards.
  operator fieldDef<Rec>() const { return f; }
};

using S = settings;
using P = printer;
using fieldType::flagNotZero, fieldType::flagOne, fieldType::number, fieldType::secret, fieldType::text;
constexpr int64_t intMin = INT_MIN, intMax = INT_MAX;

}  // namespace

// In the order the file is written.
std::span<const fieldDef<settings>> settingsFields() {
  // Built at the first call and kept until the program ends, so the returned span stays valid. The
  // count has to follow the rows: with a larger one, the surplus entries would have null get and
  // set pointers.
  static const std::array<fieldDef<settings>, 27> table = {
      row<&S::overlay>("Anzeige", "Overlay", number, "1").range(0, 2, outside::fallback).dialog(dialogRule::keepLive),
      row<&S::aspect>("Anzeige", "Seitenverhaeltnis", flagOne, "1"),
      row<&S::fontAdd>("Anzeige", "Schrift", number, "1").range(0, 3),
      row<&S::turnSecs>("Anzeige", "Reihum", number, "0").range(0, turnSecsMax, outside::fallback),
      row<&S::wall>("Anzeige", "AlleDrucker", flagOne, "0").dialog(dialogRule::keepLive),
      row<&S::wallCams>("Anzeige", "KamerasGleichzeitig", number, "4").range(wallCamsMin, wallCamsMax),
      row<&S::onTop>("Fenster", "Vordergrund", flagOne, "0").dialog(dialogRule::keepLive),
      row<&S::tray>("Fenster", "Infobereich", flagOne, "1"),
      row<&S::alpha>("Fenster", "Deckkraft", number, "255").range(100, 255, outside::fallback),
      row<&S::studio>("Fenster", "BambuStudioPause", flagOne, "1"),
      row<&S::notify>("Meldungen", "Hinweis", flagOne, "1"),
      row<&S::sound>("Meldungen", "Ton", flagOne, "1"),
      row<&S::snapDir>("Snapshots", "Ordner").defaults([](const fieldCtx& c) { return c.docsDir + "\\Tarvolin"; }),
      row<&S::token>("Konto", "Token", secret).conn().dialog(dialogRule::live).group(fieldGroup::account),
      row<&S::user>("Konto", "Benutzer").dialog(dialogRule::live).group(fieldGroup::account),
      row<&S::email>("Konto", "EMail").dialog(dialogRule::live).group(fieldGroup::account),
      row<&S::region>("Konto", "Region", text, "Global")
          .setter([](S& s, std::string_view v) { s.region = v == "China" ? "China" : "Global"; })
          .conn()
          .dialog(dialogRule::keepLive)
          .group(fieldGroup::account),
      row<&S::haIn>("HomeAssistant", "AdresseHeimnetz").conn(),
      row<&S::haOut>("HomeAssistant", "AdresseUnterwegs").conn(),
      row<&S::haToken>("HomeAssistant", "Token", secret).conn(),
      row<&S::haInsecure>("HomeAssistant", "ZertifikatIgnorieren", flagOne, "0").conn(),
      row<&S::ffmpeg>("Video", "Ffmpeg").conn(),
      row<&S::videoFps>("Video", "BilderProSekunde", number, "2").range(videoFpsMin, videoFpsMax).conn(),
      row<&S::x>("Fenster", "X", number, "-1")
          .range(intMin, intMax)
          .dialog(dialogRule::live)
          .group(fieldGroup::position),
      row<&S::y>("Fenster", "Y", number, "-1")
          .range(intMin, intMax)
          .dialog(dialogRule::live)
          .group(fieldGroup::position),
      row<&S::w>("Fenster", "W", number, "560")
          .range(intMin, intMax)
          .dialog(dialogRule::live)
          .group(fieldGroup::position),
      row<&S::h>("Fenster", "H", number, "0")
          .range(intMin, intMax)
          .dialog(dialogRule::live)
          .group(fieldGroup::position),
  };
  return table;
}

// In the order a printer's section is written.
std::span<const fieldDef<printer>> printerFields() {
  // The section is empty in these rows because it differs from printer to printer; the caller
  // passes it to readField and writeField. The name's default uses the printer's number, so number
  // 2 without a name reads as "Drucker 2".
  static const std::array<fieldDef<printer>, 14> table = {
      row<&P::name>("", "Name").defaults([](const fieldCtx& c) { return "Drucker " + itoa(c.number); }),
      row<&P::ip>("", "IP").conn().dialog(dialogRule::keepLive),
      row<&P::code>("", "AccessCode", secret).conn(),
      row<&P::serial>("", "Seriennummer").conn(),
      row<&P::model>("", "Modell").dialog(dialogRule::live),
      row<&P::camType>("", "Kameratyp", number, "0").range(0, 2).conn(),
      row<&P::imgSrc>("", "Bildquelle", number, "0").range(0, 2).conn(),
      row<&P::haCam>("", "HAKamera").conn().dialog(dialogRule::keepLive),
      row<&P::conn>("", "StatusQuelle", number, "0").range(0, 3).conn(),
      row<&P::camOn>("", "KameraAn", flagNotZero)
          .defaults([](const fieldCtx& c) { return std::string(c.camDefault ? "1" : "0"); })
          .conn(),
      row<&P::stOn>("", "StatusAn", flagNotZero)
          .defaults([](const fieldCtx& c) { return std::string(c.statusDefault ? "1" : "0"); })
          .conn(),
      row<&P::coverOn>("", "Druckobjekt", flagNotZero, "1").conn(),
      row<&P::haCover>("", "HATitelbild").conn().dialog(dialogRule::keepLive),
      row<&P::haLight>("", "HALicht").dialog(dialogRule::live),
  };
  return table;
}

// The section is a parameter of its own, since f.section is empty for printers. Each case reduces
// the stored text to a form the setter takes as it is.
template <class Rec>
void readField(const fieldDef<Rec>& f, iniStore& store, const std::string& section, const fieldCtx& c, Rec& r) {
  const std::string def = f.defaultFor(c);
  const std::string key(f.key);
  switch (f.type) {
    case fieldType::text:
      return f.set(r, store.get(section, key, def));
    case fieldType::secret:
      // A stored value that cannot be unprotected decodes to "", so the field then loads as an
      // empty secret.
      return f.set(r, secretDecode(store.get(section, key, def)));
    case fieldType::flagOne:
      return f.set(r, store.get(section, key, def) == "1" ? "1" : "0");
    case fieldType::flagNotZero: {
      std::string v = store.get(section, key, def);
      // A key that is there but empty would otherwise count as on, since "" differs from "0".
      if (v.empty()) v = def;
      return f.set(r, v != "0" ? "1" : "0");
    }
    case fieldType::number: {
      // The default is parsed first because it serves twice: as atoiDef's substitute value and as
      // the result for a number out of range under outside::fallback.
      const int64_t fallback = atoiDef(def, 0);
      int64_t v = atoiDef(store.get(section, key, def), fallback);
      // "Deckkraft" 50 lies below 100 and its row says fallback, so it reads as 255. "Schrift" 9
      // is clamped to 3, and "KamerasGleichzeitig" 0 to 1.
      if (v < f.lo || v > f.hi) v = f.out == outside::fallback ? fallback : v < f.lo ? f.lo : f.hi;
      return f.set(r, itoa(v));
    }
  }
}

// Only a secret can report false. The key is a string_view in the table and is copied into a
// string for the store.
template <class Rec>
bool writeField(const fieldDef<Rec>& f, iniStore& store, const std::string& section, const Rec& r) {
  if (f.type == fieldType::secret) return putSecret(store, section, f.key, f.get(r));
  store.set(section, std::string(f.key), f.get(r));
  return true;
}

// The templates are defined in this source file, so other files can link only against the
// instantiations named here. A further record type needs its own pair of lines.
template void readField(const fieldDef<settings>&, iniStore&, const std::string&, const fieldCtx&, settings&);
template void readField(const fieldDef<printer>&, iniStore&, const std::string&, const fieldCtx&, printer&);
template bool writeField(const fieldDef<settings>&, iniStore&, const std::string&, const settings&);
template bool writeField(const fieldDef<printer>&, iniStore&, const std::string&, const printer&);

// The protection gives new bytes on every call: a secret stored protected that did not change keeps its
// bytes, so that saving unchanged settings leaves the file as it was. A secret that cannot be protected is
// never written in clear: what its key holds stays only when it is this very secret (protected at an
// earlier save, or plain from an older version); anything else is emptied, since after a printer was
// removed and the sections moved up it belongs to another printer.
bool putSecret(iniStore& s, const std::string& sec, std::string_view keyText, const std::string& text) {
  const std::string key(keyText);
  const std::string held = s.get(sec, key, "");
  // The prefix test lets an older plain value fall through, so that it gets protected now. Empty
  // text is left out because a damaged value also decodes to "" and would then stay in the file.
  if (!text.empty() && held.starts_with("dpapi:") && secretDecode(held) == text) return true;
  // An empty text encodes to "", which is a success too, so clearing a secret empties its key
  // here.
  if (auto stored = secretEncode(text)) {
    s.set(sec, key, *stored);
    return true;
  }
  // Reached only when protection was refused, so text is not empty and a damaged value, decoding
  // to "", cannot match it.
  if (!held.empty() && secretDecode(held) == text) return true;
  s.set(sec, key, "");
  return false;
}

}  // namespace tv
