// The settings dialog's rules without the dialog: the choices of its cycles, checking and storing a
// printer as typed, the connection signature, and taking the edited working copy into the live settings
// without undoing what changed in them while the dialog was open.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace tv {

// The entries of the dialog's cycles; the index is the coding's number unless a table of values says otherwise.
inline constexpr std::array<const char*, 4> connChoices{"Automatisch", "Nur Heimnetz", "Nur Bambu-Cloud",
                                                        "Nur Home Assistant"};
inline constexpr std::array<const char*, 3> imgChoices{"Automatisch", "Nur Drucker (Heimnetz)", "Nur Home Assistant"};
inline constexpr std::array<const char*, 3> camtChoices{"Automatisch erkennen", "Einzelbilder (A1, P1)",
                                                        "Videostream (H2D, X1, P2S)"};
inline constexpr std::array<const char*, 2> regionChoices{"Europa / USA", "China"};
inline constexpr std::array<const char*, 2> regionValues{"Global", "China"};
inline constexpr std::array<const char*, 3> ovlChoices{"Aus", "Kompakt", "Ausführlich"};
inline constexpr std::array<const char*, 4> alphaChoices{"100 %", "90 %", "80 %", "70 %"};
inline constexpr std::array<int, 4> alphaValues{255, 230, 204, 178};
inline constexpr std::array<const char*, 4> fontChoices{"Standard", "+1 px", "+2 px", "+3 px"};
// Pictures per second of video printers; a value from the file between them stays until one is picked.
inline constexpr std::array<int, 4> fpsChoices{2, 5, 10, 15};

// The next entry of a cycle of n entries; an index out of range starts again at the first.
inline int cycleNext(int idx, int n) { return idx < 0 || idx + 1 >= n ? 0 : idx + 1; }
int alphaIndex(int alpha);  // the entry of that opacity, the first when none matches
int fpsNext(int fps);       // the next choice above fps, the first after the last
// The single view's turns in seconds (0: off), as the dialog offers them; one another way stored shows too.
inline constexpr std::array<int, 5> turnChoices{0, 10, 20, 30, 60};
int turnChoiceNext(int secs);    // the next choice above secs, the first after the last
std::string turnText(int secs);  // "aus", "20 s"
// The wall's camera bound one up; after the largest the smallest.
inline int wallCamsNext(int n) { return n < wallCamsMin || n >= wallCamsMax ? wallCamsMin : n + 1; }
int regionIndex(std::string_view region);

// A printer as typed on the first tab.
struct prnForm {
  std::string name, ip, serial, code;
  connChoice conn = connChoice::automatic;
  picSource imgSrc = picSource::automatic;
  camKind camType = camKind::automatic;
  std::string haCam, haCover;
  bool camOn = true, stOn = true, coverOn = true;
};

// Why a printer cannot be stored or tested, as the two lines of the connection test show it
// ("err:" + message); both empty when it can.
struct prnVerdict {
  std::string cam, st;
  bool ok() const { return cam.empty() && st.empty(); }
};

// The address as it is stored: without any white space. The serial: without white space, in upper case.
std::string normalIp(std::string_view typed);
std::string normalSerial(std::string_view typed);
// "" when the (normalised) address may be stored, else the camera line's error. A name of letters, digits,
// "." and "-" passes; one of digits and dots only must be four numbers of 0..255.
std::string hostError(std::string_view ip);
// Checks the form and, when it passes, stores it into p (printer number idx, from 0). The model and the
// Home Assistant light stay as they are.
prnVerdict prnStore(const prnForm& f, int idx, printer& p);

// The form showing a stored printer.
prnForm formOf(const printer& p);
// The form after a sign-in took the account's printers into the working copy while the form held input
// that could not be stored: what the sign-in changed in the edited printer (before → after) shows, so that
// no later save writes the old values over it; everything else stays as typed.
prnForm formAfterMerge(const prnForm& typed, const printer& before, const printer& after);

// The title of the printer switch: name, model, position in the list and whether it is the active one.
std::string prnTitle(const settings& s, int idx);

// The dialog's working list of printers: where each came from in the list as the dialog opened it
// (-1: added in the dialog), so that saving can tell which live printer each one is.
struct prnOrigins {
  std::vector<int> from;
  static prnOrigins of(const settings& s);
  void added(size_t n = 1) { from.insert(from.end(), n, -1); }
  void removed(size_t idx);
  int at(size_t idx) const { return idx < from.size() ? from[idx] : -1; }
};

// Adds the printer the "+ Neu" button makes and returns its index.
int prnAdd(settings& work, prnOrigins& o);
// Removes printer idx; the active printer stays the same printer where it can (the first when it was the
// removed one). False for the last printer, which cannot go.
bool prnRemove(settings& work, prnOrigins& o, int idx);

// Saving the dialog: the printer list and the active printer of `edited` go into `live`, except where
// `live` changed since `opened` (the copy the dialog started from) and the dialog did not touch that
// value. For each printer still present (same index and serial in `opened` and `live`): the model and the
// Home Assistant light stay live; the address, camera and cover entity stay live unless the dialog
// changed them. The live active printer stays unless the dialog chose another.
void takePrinters(settings& live, const settings& opened, const settings& edited, const prnOrigins& o);
// The same rule for a single value.
template <class T>
T keepLive(const T& edited, const T& opened, const T& live) {
  return edited == opened ? live : edited;
}
// Saving the dialog's other settings: each field of `edited` goes into `live` by its dialog rule (see
// settings/fields.h); the printers are takePrinters' part.
void takeSettings(settings& live, const settings& opened, const settings& edited);

// The values whose change restarts the connections, joined by "|".
std::string connSig(const settings& s);

}  // namespace tv
