// The watchers of the printers that are not active: their life with the printer list, their status
// roads, the pause, what they tell, and that nothing of theirs keeps running.
#include <set>

#include "engine/fleet.h"
#include "engine_rig.h"

namespace {

using tvt::fakeWorker;

struct fleetRig {
  tv::settings s;
  tv::fleet f{s};
  tv::moment t = tv::moment{} + std::chrono::hours(1000);
  std::vector<std::unique_ptr<fakeWorker>> workers;
  std::vector<std::string> told;  // notifications, balloons and saves, in order
  int changed = 0;

  fleetRig() {
    const char* names[] = {"P1", "P2", "P3"};
    for (int i = 0; i < 3; i++) {
      auto p = tv::newPrinter(names[i]);
      p.ip = "192.168.1.2" + std::to_string(i);
      p.code = "1234567" + std::to_string(i);
      p.serial = "01S0000000000" + std::to_string(i);
      p.stOn = true;
      p.camOn = true;  // a watcher opens no camera all the same
      s.prn.push_back(p);
    }
    s.active = 0;
    f.nowFn = [this] { return t; };
    f.startFn = fakeStart(workers, t);
    f.notifyFn = [this](const std::string& serial, const std::string& name, const std::string& title,
                        const std::string& text,
                        uint32_t) { told.push_back(serial + " " + name + ": " + title + " | " + text); };
    f.balloonFn = [this](const std::string& title, const std::string&) { told.push_back("balloon " + title); };
    f.saveFn = [this] { told.push_back("save"); };
    f.changedFn = [this] { changed++; };
    // The window asks the fleet about every printer whenever a watcher wants a repaint, also while
    // watchers come and go.
    f.redrawFn = [this] {
      for (auto& p : s.prn) f.find(p.serial);
      f.glances(tv::engine{s});
    };
  }

  tv::printer& prn(const std::string& name) {
    for (auto& p : s.prn)
      if (p.name == name) return p;
    ADD_FAILURE() << "no printer " << name;
    return s.prn.front();
  }

  std::string nameOf(const std::string& serial) const {
    for (auto& p : s.prn)
      if (p.serial == serial) return p.name;
    return "?";
  }

  // The printers a worker was started for, by the serials in its arguments: "P2", or "P2+P3" for a
  // shared connection.
  std::string whose(const fakeWorker& w) const {
    auto names = [&](const std::string& serial, const std::vector<std::string>& serials) {
      if (serials.empty()) return nameOf(serial);
      std::string r;
      for (auto& x : serials) r += (r.empty() ? "" : "+") + nameOf(x);
      return r;
    };
    if (auto* c = std::get_if<tv::mqttCfg>(&w.a)) return names(c->serial, c->serials);
    if (auto* c = std::get_if<tv::haStatusCfg>(&w.a)) return names(c->serial, c->serials);
    if (auto* c = std::get_if<tv::camCfg>(&w.a))
      for (auto& p : s.prn)
        if (p.ip == c->ip) return p.name;
    return "?";
  }

  // What a printer's lines on a shared connection begin with.
  std::string tag(const std::string& name) { return tv::forSerial(prn(name).serial); }

  static bool live(const fakeWorker& w) { return !w.cancelled && !w.ended; }

  // The running workers as "printer:kind", sorted.
  std::string running() const {
    std::multiset<std::string> r;
    for (auto& w : workers)
      if (live(*w)) r.insert(whose(*w) + ":" + w->kind);
    std::string out;
    for (auto& x : r) out += (out.empty() ? "" : " ") + x;
    return out.empty() ? "-" : out;
  }

  int started(const std::string& who, const std::string& kind) const {
    int n = 0;
    for (auto& w : workers) n += whose(*w) == who && w->kind == kind;
    return n;
  }

  bool isReal(const fakeWorker& w) const {
    for (auto& r : f.roads)
      if (r->real == w.w) return true;
    return false;
  }

  // Every live worker is held by exactly one watcher, the one of its printer, or is the connection of a
  // shared road; none holds a stopped one. Every tap an engine holds is fed by a shared road.
  void check() {
    for (auto& x : f.ws)
      for (auto* held : {&x->e.wMq, &x->e.wCl, &x->e.wHs, &x->e.wCam}) {
        if (!*held) continue;
        bool fake = std::any_of(workers.begin(), workers.end(), [&](auto& w) { return w->w == *held; });
        bool tapped = false;
        for (auto& r : f.roads)
          for (auto& tp : r->taps) tapped = tapped || (tp.w == *held && tp.serial == x->p().serial);
        if (!fake && !tapped) ADD_FAILURE() << x->p().name << " holds a " << (*held)->kind << " that nothing feeds";
      }
    for (auto& w : workers) {
      if (isReal(*w)) {
        if (!live(*w)) ADD_FAILURE() << "a shared connection holds a stopped worker";
        continue;
      }
      int holders = 0;
      for (auto& x : f.ws) {
        if (!x->owns(w->w)) continue;
        holders++;
        if (x->p().name != whose(*w)) ADD_FAILURE() << w->kind << " of " << whose(*w) << " held by " << x->p().name;
      }
      if (live(*w) && holders != 1)
        ADD_FAILURE() << "a running " << w->kind << " of " << whose(*w) << " is held " << holders << " times";
      if (!live(*w) && holders) ADD_FAILURE() << "a stopped " << w->kind << " of " << whose(*w) << " is still held";
      const bool onWall = std::any_of(f.wallShown.begin(), f.wallShown.end(),
                                      [&](const std::string& serial) { return nameOf(serial) == whose(*w); });
      if (w->kind != "mq" && w->kind != "cloud" && w->kind != "hs" && !(w->kind == "cam" && onWall && live(*w)) &&
          !(w->kind == "cam" && !live(*w)))
        ADD_FAILURE() << "a watcher started " << w->kind;
    }
  }

  void tick(int n = 1, bool paused = false) {
    for (int i = 0; i < n; i++) {
      t += std::chrono::seconds(1);
      f.everySecond(paused);
      check();
      checkRoads();
    }
  }

  fakeWorker* newest(const std::string& who, const std::string& kind) {
    for (auto it = workers.rbegin(); it != workers.rend(); ++it)
      if ((*it)->kind == kind && whose(**it) == who) return it->get();
    ADD_FAILURE() << "no " << kind << " worker of " << who;
    return nullptr;
  }

  // Every shared connection that has taps runs.
  void checkRoads() {
    for (auto& r : f.roads) {
      bool running = std::any_of(workers.begin(), workers.end(), [&](auto& w) { return w->w == r->real && live(*w); });
      if (!running) ADD_FAILURE() << "a shared connection with " << r->taps.size() << " taps does not run";
    }
  }

  // A watched printer's state and its cloud link (or Home Assistant's), "none" when it is not watched.
  std::string state(const std::string& name, tv::road via = tv::road::cloud) {
    for (auto& x : f.ws)
      if (x->p().name == name)
        return x->e.stv("st") + "/" + std::to_string(int(via == tv::road::ha ? x->e.iHs : x->e.iCl));
    return "none";
  }

  // One event of the newest worker of a kind for a printer; true when the fleet took it.
  bool ev(const std::string& who, const std::string& kind, const std::string& line) {
    auto* w = newest(who, kind);
    if (!w) return false;
    bool end = line == "END";
    if (end) w->ended = true;
    bool took = f.handle(tv::event{w->w, end ? "" : line, line == "FRAME" ? tvt::pic(200) : nullptr, end});
    check();
    return took;
  }

  std::string host(const std::string& who, const std::string& kind) {
    auto* w = newest(who, kind);
    auto* c = w ? std::get_if<tv::mqttCfg>(&w->a) : nullptr;
    return c ? c->host : "?";
  }

  std::string tell() {
    std::string r;
    for (auto& x : told) r += (r.empty() ? "" : "; ") + x;
    told.clear();
    return r;
  }
};

TEST(EngineFleet, WatchersFollowThePrinterList) {
  fleetRig r;
  r.f.sync();
  r.check();
  EXPECT_EQ(r.running(), "P2:mq P3:mq");  // the active P1 is the engine's, not the fleet's
  EXPECT_EQ(r.host("P2", "mq"), "192.168.1.21");

  // A new printer is watched at the next sync, one without serial or with its status off is not.
  auto p4 = tv::newPrinter("P4");
  p4.ip = "192.168.1.24";
  p4.code = "x";
  p4.serial = "01S00000000004";
  p4.stOn = true;
  r.s.prn.push_back(p4);
  auto p5 = p4;
  p5.name = "P5";
  p5.serial.clear();
  r.s.prn.push_back(p5);
  auto p6 = p4;  // the same printer entered twice: one watcher
  p6.name = "P6";
  r.s.prn.push_back(p6);
  r.tick();
  EXPECT_EQ(r.running(), "P2:mq P3:mq P4:mq");

  // Removed, switched off: stopped at once.
  r.s.prn.erase(r.s.prn.begin() + 1);  // P2
  r.prn("P3").stOn = false;
  int before = r.changed;
  r.f.sync();
  r.check();
  EXPECT_EQ(r.running(), "P4:mq");
  EXPECT_GT(r.changed, before);  // the tray's list loses them

  // A changed address restarts the watcher, a changed name does not.
  r.prn("P4").name = "Werkstatt";
  r.f.sync();
  EXPECT_EQ(r.started("Werkstatt", "mq"), 1);
  r.prn("Werkstatt").ip = "192.168.1.99";
  r.f.sync();
  r.check();
  EXPECT_EQ(r.running(), "Werkstatt:mq");
  EXPECT_EQ(r.started("Werkstatt", "mq"), 2);
  EXPECT_EQ(r.host("Werkstatt", "mq"), "192.168.1.99");

  // Signing in to the cloud restarts every watcher: their roads may now include the cloud.
  r.prn("P3").stOn = true;
  r.f.sync();
  r.s.token = "ctok";
  r.s.user = "u_1";
  r.f.sync();
  EXPECT_EQ(r.started("P3", "mq"), 3);  // once at first, once back on, once for the sign-in
  EXPECT_EQ(r.started("Werkstatt", "mq"), 3);

  // The active printer moves out of the fleet, the one that was active moves in.
  r.s.active = 1;  // P3
  r.f.sync();
  r.check();
  EXPECT_EQ(r.running(), "P1:mq Werkstatt:mq");

  // At the end nothing of the fleet keeps running, and late events find no one.
  r.f.quit();
  r.check();
  EXPECT_EQ(r.running(), "-");
  EXPECT_FALSE(r.ev("P1", "mq", "STATUS|st=RUNNING"));
  EXPECT_EQ(r.tell(), "");
}

TEST(EngineFleet, AWatchedPrinterFallsBackAndReturns) {
  fleetRig r;
  r.s.haIn = "http://ha.local:8123";
  r.s.haToken = "hatok";
  r.s.token = "ctok";
  r.s.user = "u_1";
  r.prn("P3").stOn = false;
  r.f.sync();
  r.tick(15);
  EXPECT_EQ(r.running(), "P2:mq");  // the home network gets its 15 s
  r.tick();
  EXPECT_EQ(r.running(), "P2:hs P2:mq");  // then Home Assistant first
  EXPECT_TRUE(r.ev("P2", "hs", "ERR|Verbindung zu Home Assistant unterbrochen"));
  r.tick();
  EXPECT_EQ(r.running(), "P2:cloud P2:hs P2:mq");
  EXPECT_EQ(r.host("P2", "cloud"), "us.mqtt.bambulab.com");
  EXPECT_TRUE(r.ev("P2", "cloud", r.tag("P2") + "STATUS|st=RUNNING|pct=41"));
  tv::engine active{r.s};  // never started: its printer has no status yet
  auto g = r.f.glances(active);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].name, "P1");
  EXPECT_TRUE(g[0].active);
  EXPECT_EQ(g[1].name, "P2");
  EXPECT_EQ(g[1].state, "RUNNING");
  EXPECT_EQ(g[1].pct, "41");
  EXPECT_EQ(g[1].status.via, tv::road::cloud);
  // Away: the home network is given up for a minute, as for the active printer.
  r.tick(21);
  EXPECT_EQ(r.running(), "P2:cloud P2:hs");
  // The printer answers in the home network again: the fallbacks stop.
  r.tick(60);
  EXPECT_EQ(r.running(), "P2:cloud P2:hs P2:mq");
  EXPECT_TRUE(r.ev("P2", "mq", "STATUS|st=RUNNING|pct=50"));
  EXPECT_EQ(r.running(), "P2:mq");
  EXPECT_EQ(r.tell(), "");
}

TEST(EngineFleet, ThePauseHoldsEveryWatcher) {
  fleetRig r;
  r.f.sync();
  r.tick(1, true);
  EXPECT_EQ(r.running(), "-");
  // A printer that joins during the pause waits for its end as well.
  r.s.active = 2;
  r.tick(5, true);
  EXPECT_EQ(r.running(), "-");
  r.tick(1, false);
  EXPECT_EQ(r.running(), "P1:mq P2:mq");
}

TEST(EngineFleet, WatchersTellWhatHappensAndWhereItHappens) {
  fleetRig r;
  r.f.sync();
  // A print that ends on a printer that is not shown is told with its printer.
  EXPECT_TRUE(r.ev("P2", "mq", "STATUS|st=RUNNING|job=Halter"));
  EXPECT_TRUE(r.ev("P3", "mq", "STATUS|st=RUNNING|job=Deckel"));
  EXPECT_EQ(r.tell(), "");
  EXPECT_TRUE(r.ev("P3", "mq", "STATUS|st=PAUSE"));
  EXPECT_TRUE(r.ev("P2", "mq", "STATUS|st=FINISH"));
  EXPECT_EQ(r.tell(),
            "01S00000000002 P3: Druck pausiert | Am Drucker nachsehen (z. B. Filament); "
            "01S00000000001 P2: Druck fertig | Halter");

  // An address that the cloud reports goes into the printer list without a restart of the watcher.
  r.s.token = "ctok";
  r.s.user = "u_1";
  r.prn("P3").stOn = false;
  r.prn("P2").ip.clear();
  r.f.sync();
  EXPECT_EQ(r.running(), "P2:cloud");  // no address: the cloud at once
  EXPECT_TRUE(r.ev("P2", "cloud", r.tag("P2") + "STATUS|st=IDLE|ip=192.168.1.77"));
  EXPECT_EQ(r.prn("P2").ip, "192.168.1.77");
  EXPECT_EQ(r.tell(), "save");
  EXPECT_EQ(r.running(), "P2:cloud P2:mq");
  r.tick();
  EXPECT_EQ(r.started("P2", "cloud"), 1);
  EXPECT_EQ(r.host("P2", "mq"), "192.168.1.77");

  // The account's refusal is told once, however many printers hear it, and no one asks again.
  r.prn("P3").stOn = true;
  r.prn("P3").ip.clear();
  r.f.sync();
  EXPECT_EQ(r.running(), "P2+P3:cloud P2:mq");
  EXPECT_TRUE(r.ev("P2+P3", "cloud", "ERR|AUTH|Bambu-Anmeldung abgelaufen oder ungültig - bitte neu anmelden"));
  EXPECT_TRUE(r.ev("P2+P3", "cloud", "END"));
  EXPECT_EQ(r.tell(), "balloon Tarvolin");
  r.tick(30);
  EXPECT_EQ(r.started("P2", "cloud"), 1);
  EXPECT_EQ(r.started("P2+P3", "cloud"), 1);
  EXPECT_EQ(r.state("P3"), "/4");
}

TEST(EngineFleet, OneCloudConnectionCarriesTheAccountsPrinters) {
  fleetRig r;
  r.s.token = "ctok";
  r.s.user = "u_1";
  for (auto& p : r.s.prn) p.ip.clear();  // reachable only through the cloud
  r.f.sync();
  r.checkRoads();
  EXPECT_EQ(r.running(), "P2+P3:cloud");
  EXPECT_EQ(r.host("P2+P3", "cloud"), "us.mqtt.bambulab.com");

  // Lines about the connection reach every printer on it, a printer's lines only that printer.
  EXPECT_TRUE(r.ev("P2+P3", "cloud", "STATE|connected"));
  EXPECT_TRUE(r.ev("P2+P3", "cloud", r.tag("P3") + "STATUS|st=RUNNING|job=Deckel"));
  EXPECT_EQ(r.state("P2"), "/2");
  EXPECT_EQ(r.state("P3"), "RUNNING/3");
  EXPECT_TRUE(r.ev("P2+P3", "cloud", r.tag("P3") + "STATUS|st=FINISH"));
  EXPECT_EQ(r.tell(), "01S00000000002 P3: Druck fertig | Deckel");

  // A printer that leaves lets go of its tap; one that comes back hears at once what the connection
  // already knows of it, without a new connection.
  r.prn("P3").stOn = false;
  r.f.sync();
  EXPECT_EQ(r.running(), "P2+P3:cloud");
  EXPECT_EQ(r.state("P3"), "none");
  r.prn("P3").stOn = true;
  r.f.sync();
  EXPECT_EQ(r.running(), "P2+P3:cloud");
  EXPECT_EQ(r.state("P3"), "FINISH/3");
  EXPECT_EQ(r.tell(), "");  // the first status after a start tells nothing

  // A printer that joins: one connection again, now with all three.
  auto p4 = tv::newPrinter("P4");
  p4.serial = "01S00000000004";
  p4.stOn = true;
  r.s.prn.push_back(p4);
  r.tick();
  EXPECT_EQ(r.running(), "P2+P3+P4:cloud");
  EXPECT_EQ(r.started("P2+P3", "cloud"), 1);

  // The connection's end is every printer's; they come back together on one connection.
  EXPECT_TRUE(r.ev("P2+P3+P4", "cloud", "END"));
  EXPECT_EQ(r.running(), "-");
  EXPECT_EQ(r.state("P4"), "/4");
  r.tick(11);
  EXPECT_EQ(r.running(), "P2+P3+P4:cloud");
  EXPECT_EQ(r.started("P2+P3+P4", "cloud"), 2);

  // The pause and the end let go of it.
  r.tick(1, true);
  EXPECT_EQ(r.running(), "-");
  r.tick(1, false);
  EXPECT_EQ(r.running(), "P2+P3+P4:cloud");
  r.f.quit();
  EXPECT_EQ(r.running(), "-");
  EXPECT_TRUE(r.f.roads.empty());
}

TEST(EngineFleet, OneHomeAssistantConnectionPerServer) {
  fleetRig r;
  r.s.haIn = "http://ha.local:8123";
  r.s.haToken = "hatok";
  for (auto& p : r.s.prn) p.conn = tv::connChoice::ha;
  r.prn("P1").camOn = false;
  r.prn("P1").coverOn = false;
  // The active printer's engine starts its workers through the fleet, as the window's does.
  tv::engine active{r.s};
  active.nowFn = [&r] { return r.t; };
  active.startFn = [&](const std::string& kind, const tv::workerArgs& a) {
    return r.f.start(kind, a, [&active](const tv::event& ev) { active.handle(ev); });
  };
  active.helpersStart();
  r.f.sync();
  EXPECT_EQ(r.running(), "P1+P2+P3:hs");
  const auto token = [&](const std::string& who) {
    auto* w = r.newest(who, "hs");
    return w ? std::get<tv::haStatusCfg>(w->a).ha.token : "?";
  };
  EXPECT_EQ(token("P1+P2+P3"), "hatok");

  // Lines about the connection reach every printer, a printer's lines only that printer.
  EXPECT_TRUE(r.ev("P1+P2+P3", "hs", "STATE|connected"));
  EXPECT_TRUE(r.ev("P1+P2+P3", "hs", r.tag("P2") + "STATUS|st=RUNNING|pct=12"));
  EXPECT_TRUE(r.ev("P1+P2+P3", "hs", r.tag("P3") + "STATUS|st=IDLE"));
  EXPECT_TRUE(r.ev("P1+P2+P3", "hs", r.tag("P1") + "STATUS|st=PREPARE"));
  EXPECT_TRUE(r.ev("P1+P2+P3", "hs", r.tag("P3") + "HAENT|cam|camera.p3"));
  EXPECT_EQ(r.state("P2", tv::road::ha), "RUNNING/3");
  EXPECT_EQ(r.state("P3", tv::road::ha), "IDLE/3");
  EXPECT_EQ(active.stv("st"), "PREPARE");
  EXPECT_EQ(r.prn("P3").haCam, "camera.p3");
  EXPECT_EQ(r.prn("P2").haCam, "");
  EXPECT_EQ(r.tell(), "save");

  // A printer that leaves lets go of its tap; one that comes back hears its last state at once, on the
  // same connection.
  r.prn("P3").stOn = false;
  r.tick();
  EXPECT_EQ(r.state("P3", tv::road::ha), "none");
  r.prn("P3").stOn = true;
  r.tick();
  EXPECT_EQ(r.state("P3", tv::road::ha), "IDLE/3");
  EXPECT_EQ(r.running(), "P1+P2+P3:hs");
  EXPECT_EQ(r.started("P1+P2+P3", "hs"), 1);

  // A printer the server does not know ends for itself; the others stay on the connection, and the
  // refused one does not ask again.
  EXPECT_TRUE(r.ev("P1+P2+P3", "hs", r.tag("P2") + "ERR|STOP|Drucker P2 ist in Home Assistant nicht eingebunden"));
  EXPECT_EQ(r.state("P2", tv::road::ha), "RUNNING/4");
  EXPECT_FALSE(r.f.find(r.prn("P2").serial)->e.wHs);
  r.tick(15);
  EXPECT_EQ(r.running(), "P1+P2+P3:hs");
  EXPECT_EQ(r.started("P1+P2+P3", "hs"), 1);
  EXPECT_TRUE(r.ev("P1+P2+P3", "hs", r.tag("P3") + "STATUS|st=RUNNING"));
  EXPECT_EQ(r.state("P3", tv::road::ha), "RUNNING/3");

  // A printer that joins: one connection again, with every printer that wants it.
  auto p4 = tv::newPrinter("P4");
  p4.serial = "01S00000000004";
  p4.stOn = true;
  p4.conn = tv::connChoice::ha;
  r.s.prn.push_back(p4);
  r.tick();
  EXPECT_EQ(r.running(), "P1+P3+P4:hs");

  // Another token is another connection: the watchers move to it at once, the active printer with its
  // next start; the old connection ends with its last tap.
  r.s.haToken = "neu";
  r.f.sync();
  EXPECT_EQ(r.running(), "P1+P3+P4:hs P2+P3+P4:hs");
  EXPECT_EQ(token("P2+P3+P4"), "neu");
  active.helpersStart();
  r.tick();
  EXPECT_EQ(r.running(), "P2+P3+P4+P1:hs");
  EXPECT_EQ(r.f.roads.size(), 1u);

  // Nothing holds a tap any more: the connection stops.
  active.quit();
  for (auto& p : r.s.prn) p.stOn = false;
  r.tick();
  EXPECT_EQ(r.running(), "-");
  EXPECT_TRUE(r.f.roads.empty());
  EXPECT_EQ(r.tell(), "");
}

// What a connection is opened with decides whether two printers share it.
TEST(EngineFleet, HomeAssistantSharesByServerTokenAndCertificateChoice) {
  const tv::haCfg base{{"https://ha.local:8123", "https://ha.example.org"}, "tok", false};
  auto hs = [](tv::haCfg ha, std::string serial) { return tv::haStatusCfg{std::move(ha), std::move(serial), {}}; };
  const std::string key = tv::sharedKey("hs", hs(base, "A"));
  EXPECT_NE(key, "");
  struct {
    const char* what;
    std::string kind;
    tv::workerArgs a;
    bool same;
  } cases[] = {
      {"another printer", "hs", hs(base, "B"), true},
      {"another home address", "hs", hs({{"https://ha2.local:8123", base.urls[1]}, "tok", false}, "A"), false},
      {"another away address", "hs", hs({{base.urls[0], "https://ha2.example.org"}, "tok", false}, "A"), false},
      {"without the away address", "hs", hs({{base.urls[0]}, "tok", false}, "A"), false},
      {"another token", "hs", hs({base.urls, "tok2", false}, "A"), false},
      {"any certificate", "hs", hs({base.urls, "tok", true}, "A"), false},
  };
  for (auto& c : cases) EXPECT_EQ(tv::sharedKey(c.kind, c.a) == key, c.same) << c.what;
  // Not a shared road: a worker already for several printers, the camera of Home Assistant.
  tv::haStatusCfg several = hs(base, "");
  several.serials = {"A", "B"};
  EXPECT_EQ(tv::sharedKey("hs", several), "");
  EXPECT_EQ(tv::sharedKey("ha", tv::haCamCfg{base, "camera.a", std::chrono::seconds(1)}), "");
}

// The wall's pictures: cameras of the printers it shows, within the bound, lighter, and stopped again.
TEST(EngineFleet, TheWallRunsCamerasForWhatItShowsWithinTheBound) {
  fleetRig r;
  for (const char* name : {"P4", "P5"}) {
    auto p = r.s.prn.back();
    p.name = name;
    p.ip = std::string("192.168.1.3") + name[1];
    p.serial = std::string("01S0000000000") + name[1];
    r.s.prn.push_back(p);
  }
  r.s.wallCams = 3;  // the active P1's camera is one of them
  r.s.videoFps = 10;
  auto serials = [&r](std::initializer_list<const char*> names) {
    std::vector<std::string> v;
    for (auto* n : names) v.push_back(r.prn(n).serial);
    return v;
  };
  r.f.sync();
  r.check();
  EXPECT_EQ(r.running(), "P2:mq P3:mq P4:mq P5:mq");  // the single view: no watcher's camera

  r.f.wallShow(serials({"P1", "P2", "P3", "P4"}));
  r.check();
  EXPECT_EQ(r.running(), "P2:cam P2:mq P3:cam P3:mq P4:mq P5:mq");
  auto* cam = r.newest("P2", "cam");
  ASSERT_TRUE(cam);
  EXPECT_EQ(std::get<tv::camCfg>(cam->a).fps, tv::wallFps);
  EXPECT_EQ(std::get<tv::camCfg>(cam->a).ip, "192.168.1.21");
  r.tick(3);
  EXPECT_EQ(r.started("P2", "cam"), 1);  // the seconds keep them as they are

  // The next page: only its printers' cameras.
  r.f.wallShow(serials({"P5"}));
  r.check();
  EXPECT_EQ(r.running(), "P2:mq P3:mq P4:mq P5:cam P5:mq");

  // A printer whose camera is off takes no place; with the active printer's off there is room for one more.
  r.prn("P3").camOn = false;
  r.prn("P1").camOn = false;
  r.f.sync();
  r.f.wallShow(serials({"P1", "P2", "P3", "P4", "P5"}));
  r.check();
  EXPECT_EQ(r.running(), "P2:cam P2:mq P3:mq P4:cam P4:mq P5:cam P5:mq");

  // The pause holds the cameras too; after it they come back.
  r.tick(1, true);
  EXPECT_EQ(r.running(), "-");
  r.tick(1, false);
  EXPECT_EQ(r.running(), "P2:cam P2:mq P3:mq P4:cam P4:mq P5:cam P5:mq");

  // Leaving the wall stops them; no picture of then stays behind for a later wall.
  EXPECT_TRUE(r.ev("P2", "cam", "FRAME"));
  EXPECT_TRUE(r.f.find(r.prn("P2").serial)->e.frame);
  r.f.wallShow({});
  r.check();
  EXPECT_EQ(r.running(), "P2:mq P3:mq P4:mq P5:mq");
  EXPECT_FALSE(r.f.find(r.prn("P2").serial)->e.frame);
  r.f.wallShow(serials({"P2"}));
  r.f.quit();
  EXPECT_EQ(r.running(), "-");
}

// The active printer in the wall: a video printer's pictures at most wallFps a second, as set again after.
TEST(EngineFleet, TheActivePrintersVideoIsLighterInTheWall) {
  fleetRig r;
  r.s.videoFps = 10;
  std::vector<std::unique_ptr<fakeWorker>> mine;
  tv::engine e{r.s};
  e.nowFn = [&r] { return r.t; };
  e.startFn = tvt::fakeStart(mine, r.t);
  e.helpersStart();
  auto fpsOfNewestCam = [&mine] {
    for (auto it = mine.rbegin(); it != mine.rend(); ++it)
      if ((*it)->kind == "cam") return (*it)->cancelled ? -1 : std::get<tv::camCfg>((*it)->a).fps;
    return 0;
  };
  EXPECT_EQ(fpsOfNewestCam(), 10);
  e.fpsLimit(tv::wallFps);
  EXPECT_EQ(fpsOfNewestCam(), tv::wallFps);
  e.fpsLimit(0);
  EXPECT_EQ(fpsOfNewestCam(), 10);
  r.s.videoFps = tv::wallFps;  // nothing to lower: the camera runs on
  const size_t before = mine.size();
  e.fpsLimit(tv::wallFps);
  EXPECT_EQ(mine.size(), before);
  e.quit();
}

}  // namespace
