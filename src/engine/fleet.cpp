// The watchers of the printers that are not active: their life with the settings and the pause.
#include "engine/fleet.h"

#include <algorithm>
#include <set>

namespace tv {

watcher::watcher(const settings& live, const printer& pr) : s(live), camOk(pr.camOn), coverOk(pr.coverOn) {
  s.prn = {pr};
  s.active = 0;
  // Pictures only while the wall shows it, and then lighter; the pause is the fleet's to decide.
  s.prn.front().camOn = false;
  s.prn.front().coverOn = false;
  s.studio = false;
  e.fpsCap = wallFps;
}

bool watcher::owns(const workerRef& w) const {
  return w && (w == e.wCam || w == e.wMq || w == e.wCl || w == e.wHs || w == e.wHa || w == e.wCov || w == e.wLight);
}

std::vector<const printer*> watched(const settings& s) {
  std::vector<const printer*> r;
  std::set<std::string> seen;
  const bool haveActive = s.active >= 0 && size_t(s.active) < s.prn.size();
  if (haveActive) seen.insert(s.cur().serial);  // the active engine watches that one
  for (size_t i = 0; i < s.prn.size(); i++) {
    const printer& pr = s.prn[i];
    if (haveActive && int(i) == s.active) continue;
    if (!pr.stOn || pr.serial.empty() || !seen.insert(pr.serial).second) continue;
    r.push_back(&pr);
  }
  return r;
}

std::string watchSig(const settings& s, const printer& pr) {
  const std::string parts[] = {pr.ip,
                               pr.code,
                               pr.serial,
                               std::to_string(int(pr.conn)),
                               s.token,
                               s.user,
                               s.region,
                               s.haIn,
                               s.haOut,
                               s.haToken,
                               s.haInsecure ? "1" : "0",
                               std::to_string(int(pr.camType)),
                               std::to_string(int(pr.imgSrc)),
                               s.ffmpeg,
                               std::to_string(s.videoFps)};
  std::string r;
  for (const auto& x : parts) r += x + '\x1f';
  return r;
}

std::unique_ptr<watcher> fleet::make(const printer& pr) {
  auto w = std::make_unique<watcher>(live, pr);
  engine& e = w->e;
  watcher* self = w.get();
  e.nowFn = [this] { return nowFn(); };
  e.startFn = [this, self](const std::string& kind, const workerArgs& a) {
    return start(kind, a, [self](const event& ev) { self->e.handle(ev); });
  };
  e.ffmpegFn = [this](const std::string& configured) { return ffmpegFn(configured); };
  e.notifyFn = [this, self](const std::string& title, const std::string& text, uint32_t colour) {
    notifyFn(self->p().serial, self->p().name, title, text, colour);
  };
  e.titleFn = [this] { changedFn(); };
  e.redrawFn = [this] { redrawFn(); };
  e.snapFn = [this](const picture& jpeg) { snapFn(jpeg); };
  e.saveFn = [this, self] { adopt(*self); };
  // The cloud's refusal holds for the whole account: told once, not once per printer.
  e.balloonFn = [this](const std::string& title, const std::string& text) {
    if (authToldFor == live.token) return;
    authToldFor = live.token;
    balloonFn(title, text);
  };
  // Notices in the window speak of the printer shown; a watcher's stay out of it.
  e.toastFn = [](const std::string&) {};
  e.studioPause = paused;
  e.helpersStart();
  return w;
}

// What a watcher learnt about its printer goes into the printer list: an address from a remote status,
// Home Assistant entities from the status stream.
void fleet::adopt(const watcher& w) {
  for (auto& pr : live.prn) {
    if (pr.serial != w.p().serial) continue;
    pr.ip = w.p().ip;
    pr.haCam = w.p().haCam;
    pr.haCover = w.p().haCover;
    pr.haLight = w.p().haLight;
    saveFn();
    return;
  }
}

void fleet::sync() {
  std::vector<std::unique_ptr<watcher>> next;
  for (const printer* pr : watched(live)) {
    auto it = std::find_if(ws.begin(), ws.end(), [&](const auto& w) { return w && w->p().serial == pr->serial; });
    if (it != ws.end() && watchSig((*it)->s, (*it)->p()) == watchSig(live, *pr)) {
      (*it)->s.prn.front().name = pr->name;  // a new name needs no new connection
      (*it)->s.notify = live.notify;
      (*it)->camOk = pr->camOn;  // the wall switches the pictures
      (*it)->coverOk = pr->coverOn;
      next.push_back(std::move(*it));
      continue;
    }
    if (it != ws.end()) {
      (*it)->e.quit();
      it->reset();
    }
    next.push_back(make(*pr));
  }
  bool gone = false;
  for (auto& w : ws) {
    if (!w) continue;
    w->e.quit();
    gone = true;
  }
  ws = std::move(next);
  camerasApply();
  flush();
  if (gone) changedFn();
}

void fleet::wallShow(std::vector<std::string> serials) {
  wallShown = std::move(serials);
  camerasApply();
  flush();
}

void fleet::camerasApply() {
  const bool activeCam = live.active >= 0 && size_t(live.active) < live.prn.size() && live.cur().camOn;
  int room = live.wallCams - (activeCam ? 1 : 0);
  std::set<const watcher*> cams;
  for (const auto& serial : wallShown) {
    const watcher* w = find(serial);
    if (!w || !w->camOk || room <= 0 || cams.contains(w)) continue;
    cams.insert(w);
    room--;
  }
  for (auto& w : ws) {
    const bool shown = std::find(wallShown.begin(), wallShown.end(), w->p().serial) != wallShown.end();
    w->e.picturesSet(!paused && cams.contains(w.get()), !paused && shown && w->coverOk);
  }
}

void fleet::pause(watcher& w, bool on) {
  if (w.e.studioPause == on) return;
  w.e.studioPause = on;
  if (on) w.e.helpersStop(true);
  else w.e.helpersStart();
}

void fleet::everySecond(bool studioPaused) {
  paused = studioPaused;
  sync();
  for (auto& w : ws) {
    pause(*w, paused);
    if (!paused) w->e.everySecond();
  }
  camerasApply();
  flush();
}

bool fleet::handle(const event& ev) {
  if (!ev.w) return false;
  for (auto& r : roads) {
    if (r->real != ev.w) continue;
    relay(*r, ev);
    return true;
  }
  for (auto& w : ws) {
    if (!w->owns(ev.w)) continue;
    w->e.handle(ev);
    return true;
  }
  return false;
}

void fleet::quit() {
  for (auto& w : ws) w->e.quit();
  ws.clear();
  for (auto& r : roads) stop(r->real);
  roads.clear();
}

std::string sharedKey(const std::string& kind, const workerArgs& a) {
  if (auto* h = std::get_if<haStatusCfg>(&a); h && kind == "hs" && h->serials.empty()) {
    std::string r = "hs";
    for (const auto& u : h->ha.urls) r += '\x1f' + u;
    return r + '\x1f' + h->ha.token + '\x1f' + (h->ha.insecure ? "1" : "0");
  }
  auto* c = std::get_if<mqttCfg>(&a);
  if (kind != "cloud" || !c || !c->cloud || !c->serials.empty()) return {};
  return "cloud|" + c->host + '|' + std::to_string(c->port) + '|' + c->user + '|' + c->pw + '|' +
         (c->verify ? "1" : "0");
}

namespace {

// The one printer a worker is asked for, and the same worker asked for several.
std::string serialOf(const workerArgs& a) {
  if (auto* h = std::get_if<haStatusCfg>(&a)) return h->serial;
  return std::get<mqttCfg>(a).serial;
}

workerArgs forSerials(workerArgs a, const std::vector<std::string>& serials) {
  std::visit(
      [&](auto& c) {
        if constexpr (requires { c.serials; }) {
          c.serial.clear();
          c.serials = serials;
        }
      },
      a);
  return a;
}

}  // namespace

workerRef fleet::start(const std::string& kind, const workerArgs& a, std::function<void(const event&)> to) {
  const std::string key = sharedKey(kind, a);
  if (key.empty()) return startFn(kind, a);
  auto it = std::find_if(roads.begin(), roads.end(), [&](const auto& r) { return r->key == key; });
  if (it == roads.end()) {
    roads.push_back(std::make_unique<sharedRoad>());
    it = std::prev(roads.end());
    (*it)->key = key;
    (*it)->kind = kind;
    (*it)->args = a;
  }
  auto tap = std::make_shared<worker>();
  tap->kind = kind;
  tap->start = nowFn();
  const worker* raw = tap.get();
  tap->cancel = [this, raw] { detach(raw); };
  (*it)->taps.push_back({tap, serialOf(a), std::move(to)});
  return tap;
}

// A tap let go: the connection ends with its last one.
void fleet::detach(const worker* tap) {
  for (auto it = roads.begin(); it != roads.end(); ++it) {
    auto& taps = (*it)->taps;
    auto t = std::find_if(taps.begin(), taps.end(), [&](const auto& x) { return x.w.get() == tap; });
    if (t == taps.end()) continue;
    taps.erase(t);
    if (taps.empty()) {
      stop((*it)->real);
      roads.erase(it);
    }
    return;
  }
}

namespace {

struct delivery {
  std::function<void(const event&)> to;
  event ev;
};

}  // namespace

void fleet::flush() {
  std::vector<delivery> replay;
  for (auto& r : roads) {
    std::vector<std::string> wanted;
    for (const auto& t : r->taps)
      if (std::find(wanted.begin(), wanted.end(), t.serial) == wanted.end()) wanted.push_back(t.serial);
    const bool covered = r->real && std::all_of(wanted.begin(), wanted.end(), [&](const std::string& s) {
                           return std::find(r->serials.begin(), r->serials.end(), s) != r->serials.end();
                         });
    if (!covered) {
      // A serial joined: one connection again, now with every serial, rather than one more.
      stop(r->real);
      r->real = startFn(r->kind, forSerials(r->args, wanted));
      r->serials = wanted;
      r->connected = false;
      r->last.clear();
      for (auto& t : r->taps) t.fresh = false;
      continue;
    }
    for (auto& t : r->taps) {
      if (!t.fresh) continue;
      t.fresh = false;
      if (r->connected) replay.push_back({t.to, event{t.w, "STATE|connected", nullptr, false}});
      if (auto l = r->last.find(t.serial); l != r->last.end())
        replay.push_back({t.to, event{t.w, l->second, nullptr, false}});
    }
  }
  // Handed over only now: an engine may stop its tap on what it hears.
  for (auto& d : replay) d.to(d.ev);
}

void fleet::relay(sharedRoad& r, const event& ev) {
  std::vector<delivery> out;
  if (ev.end) {
    // Every tap ends with the connection; each engine starts its own again after its pause.
    auto taps = std::move(r.taps);
    auto it = std::find_if(roads.begin(), roads.end(), [&](const auto& x) { return x.get() == &r; });
    roads.erase(it);
    for (auto& t : taps) t.to(event{t.w, "", nullptr, true});
    return;
  }
  std::string line = ev.line;
  std::string serial;
  bool all = true;
  if (line.starts_with("FOR|")) {
    auto bar = line.find('|', 4);
    if (bar == std::string::npos) return;
    serial = line.substr(4, bar - 4);
    line = line.substr(bar + 1);
    all = false;
    if (line.starts_with("STATUS|")) r.last[serial] = line;
    if (line.starts_with("ERR|STOP|")) return endSerial(r, serial, line);
  } else if (line == "STATE|connected") {
    r.connected = true;
  } else if (line == "STATE|connecting") {
    r.connected = false;
  }
  for (const auto& t : r.taps)
    if (all || t.serial == serial) out.push_back({t.to, event{t.w, line, ev.img, false}});
  for (auto& d : out) d.to(d.ev);
}

// The connection gave up one of its printers for good: its taps hear why and end, as the worker of that
// printer alone would; a tap of it that comes later starts the connection again.
void fleet::endSerial(sharedRoad& r, const std::string& serial, const std::string& line) {
  std::vector<sharedRoad::tap> gone;
  auto mine = [&](const sharedRoad::tap& t) { return t.serial == serial; };
  std::copy_if(r.taps.begin(), r.taps.end(), std::back_inserter(gone), mine);
  std::erase_if(r.taps, mine);
  std::erase(r.serials, serial);
  r.last.erase(serial);
  if (r.taps.empty()) {
    stop(r.real);
    std::erase_if(roads, [&](const auto& x) { return x.get() == &r; });
  }
  for (auto& t : gone) {
    t.to(event{t.w, line, nullptr, false});
    t.to(event{t.w, "", nullptr, true});
  }
}

watcher* fleet::find(const std::string& serial) {
  // Also asked from the hooks while sync rebuilds the list, which then has gaps.
  for (auto& w : ws)
    if (w && w->p().serial == serial) return w.get();
  return nullptr;
}

std::vector<glance> fleet::glances(const engine& active) const {
  std::vector<glance> r;
  auto add = [&](const engine& e, const printer& pr, bool isActive) {
    r.push_back({pr.serial, pr.name, e.stv("st"), e.stv("pct"), isActive, e.statusEff()});
  };
  if (!active.s.prn.empty() && active.s.active >= 0 && size_t(active.s.active) < active.s.prn.size())
    add(active, active.p(), true);
  for (const auto& w : ws)
    if (w) add(w->e, w->p(), false);
  return r;
}

}  // namespace tv
