// Every other printer whose status is on, watched beside the active one: one status-only engine per
// printer, started, stopped and restarted as the settings change, paused with the active printer.
// User-interface thread only, like the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace tv {

// One watched printer: an engine of its own, bound to a settings record that holds only this printer
// (as the active one), so that the engine's rules for the status roads apply unchanged. Camera and cover
// only while the wall shows the printer (the fleet decides); otherwise a watcher follows the status alone.
struct watcher {
  explicit watcher(const settings& live, const printer& pr);
  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;

  settings s;
  engine e{s};
  bool camOk = false;    // the printer's camera is on in the settings
  bool coverOk = false;  // and its cover picture

  const printer& p() const { return s.prn.front(); }
  bool owns(const workerRef& w) const;
};

// What the window shows of one printer at a glance: the tray's tooltip, the title's printer menu.
struct glance {
  std::string serial;
  std::string name;
  std::string state;  // status key "st", "" before the first status
  std::string pct;    // status key "pct"
  bool active = false;
  linkInfo status;  // the status connection as its dot shows it
};

// A connection that carries several printers: the cloud broker of an account, the WebSocket of a Home
// Assistant server. Each engine that starts such a worker gets a tap (a worker of its own to hold and
// stop); the one real worker runs while any tap is held and is started again, with every tapped serial,
// when a serial joins.
struct sharedRoad {
  struct tap {
    workerRef w;
    std::string serial;
    std::function<void(const event&)> to;
    bool fresh = true;  // joined a running connection: it still gets what the others already heard
  };
  std::string key;  // what the connection is opened with, apart from the serials
  std::string kind;
  workerArgs args;
  workerRef real;
  std::vector<std::string> serials;         // what the real worker was started with
  bool connected = false;                   // the real worker said "STATE|connected" last
  std::map<std::string, std::string> last;  // per serial, the last status line heard
  std::vector<tap> taps;
};

// Whether a worker of this kind with these arguments rides a shared connection, and the key of it: what
// the connection is opened with (the broker and the account; the server's addresses, token and
// certificate choice).
std::string sharedKey(const std::string& kind, const workerArgs& a);

struct fleet {
  explicit fleet(settings& set) : live(set) {}
  fleet(const fleet&) = delete;
  fleet& operator=(const fleet&) = delete;

  settings& live;
  std::vector<std::unique_ptr<watcher>> ws;  // in the order of the printer list
  std::vector<std::unique_ptr<sharedRoad>> roads;
  bool paused = false;                 // Bambu Studio runs: every watcher holds still
  std::vector<std::string> wallShown;  // serials of the printers the wall shows now, in its order
  std::string authToldFor;             // the cloud token whose refusal was told already

  // Hooks, harmless until the start-up installs the real ones.
  // A print finished, failed or paused on a watched printer.
  std::function<void(const std::string& serial, const std::string& name, const std::string& title,
                     const std::string& text, uint32_t colour)>
      notifyFn = [](const std::string&, const std::string&, const std::string&, const std::string&, uint32_t) {};
  // A watched printer's state changed: refresh the tray and the title.
  std::function<void()> changedFn = [] {};
  // A watched printer's picture or status changed: the wall may show it.
  std::function<void()> redrawFn = [] {};
  // A snapshot of a printer in the wall got its full-size picture.
  std::function<void(const picture& jpeg)> snapFn = [](const picture&) {};
  // A watcher adopted an address or found an entity; the printer list is written.
  std::function<void()> saveFn = [] {};
  std::function<void(const std::string& title, const std::string& text)> balloonFn = [](const std::string&,
                                                                                        const std::string&) {};
  std::function<std::string(const std::string& configured)> ffmpegFn = [](const std::string&) { return std::string(); };
  std::function<moment()> nowFn = [] { return clock::now(); };
  workerStart startFn = [](const std::string&, const workerArgs&) { return workerRef(); };

  // Matches the watchers to the printer list by serial: starts the new ones, stops the ones that went,
  // and restarts those whose connection settings changed.
  void sync();
  // The pause follows the active engine's; then the watchers' supervision, and a sync.
  void everySecond(bool studioPaused);
  // True when the event belongs to one of the watchers or to a shared connection.
  bool handle(const event& ev);
  // Starts a worker for an engine whose events go to `to`: a tap on a shared connection where the
  // kind allows it, otherwise a worker of its own through startFn.
  workerRef start(const std::string& kind, const workerArgs& a, std::function<void(const event&)> to);
  // Starts, restarts or stops the real workers of the shared connections as their taps want.
  void flush();
  // The printers the wall shows now (none: the single view). Their cameras run, in this order, as long as
  // the camera connections stay within the settings' bound, the active printer's included; every other
  // watcher's camera and cover stop.
  void wallShow(std::vector<std::string> serials);
  void camerasApply();
  // Stops every watcher; nothing of them keeps running.
  void quit();

  watcher* find(const std::string& serial);
  // The active printer first, then each watched printer in the list's order.
  std::vector<glance> glances(const engine& active) const;

 private:
  std::unique_ptr<watcher> make(const printer& pr);
  void pause(watcher& w, bool on);
  void adopt(const watcher& w);
  void detach(const worker* tap);
  void relay(sharedRoad& r, const event& ev);
  void endSerial(sharedRoad& r, const std::string& serial, const std::string& line);
};

// The printers that get a watcher: status on, a serial, not the active one, the first of a serial.
std::vector<const printer*> watched(const settings& s);
// What a watcher's connections are started from; a change restarts the watcher. Whether its camera and
// cover are on is not part of it: the wall switches them without a restart.
std::string watchSig(const settings& s, const printer& pr);

}  // namespace tv
