// A test rig for the engine: fake workers, a fake clock and a small script language for timelines.
//
// Script: one command per line ("#" starts a comment; "repeat N: a ; b" runs a and b N times).
//   cfg k=v ...      change the settings or the active printer (see set()); "cfg serial=" empties a value;
//                    "cfg active=N" makes printer N active behind the engine's back
//   start            helpersStart
//   tick [N]         N times: the clock moves one second, then everySecond
//   wait S           the clock moves S seconds (fractions allowed), nothing else
//   do NAME [arg]    call an engine operation (see act())
//   KIND LINE        event of the newest worker of that kind ("cam", "mq", "cloud", "hs", "ha", "cover",
//                    "light"); LINE "END" is the end event; "FRAME" and "COVER|…" lines carry a 200-byte
//                    picture, a trailing " @N" gives a picture of N bytes instead (N = 0: none)
//   studio on|off    whether Bambu Studio runs
//   run K1 K2 …      exactly these workers are held by the engine, in any order ("run -": none)
//   started KIND N   N workers of that kind were started so far
//   arg KIND F V     the newest worker of that kind got V as argument F
//   is NAME [V]      the field or query NAME reads V (see get(); missing V means empty)
//   said TEXT        the oldest unchecked hook call was TEXT ("toast: …", "notify: t | x | AARRGGBB",
//                    "balloon: t | x", "save"); at the end of a script every hook call must be checked
//   quiet            no unchecked hook call
//   redrawn yes|no   whether redrawFn was called since the last check
//   snap / same      remember the whole engine state / it is unchanged since then
// After every command the engine must hold exactly the fake workers that are neither cancelled nor ended.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace tvt {

struct fakeWorker {
  std::string kind;
  tv::workerRef w;
  tv::workerArgs a;
  bool cancelled = false;
  bool ended = false;
};

// A start function that records each worker it starts (at the rig's time t) instead of running it.
inline tv::workerStart fakeStart(std::vector<std::unique_ptr<fakeWorker>>& workers, const tv::moment& t) {
  return [&workers, &t](const std::string& kind, const tv::workerArgs& a) {
    auto f = std::make_unique<fakeWorker>();
    f->kind = kind;
    f->a = a;
    f->w = std::make_shared<tv::worker>();
    f->w->kind = kind;
    f->w->start = t;
    f->w->cancel = [raw = f.get()] { raw->cancelled = true; };
    workers.push_back(std::move(f));
    return workers.back()->w;
  };
}

inline tv::picture pic(size_t n) {
  if (n == 0) return nullptr;
  return std::make_shared<const tv::bytes>(tv::bytes(n, 0xAB));
}

inline std::string yes(bool b) { return b ? "1" : "0"; }

struct rig {
  tv::settings s;
  tv::engine e{s};
  tv::moment t = tv::moment{} + std::chrono::hours(1000);
  std::vector<std::unique_ptr<fakeWorker>> workers;
  std::deque<std::string> hooks;
  int redraws = 0;
  int titles = 0;
  int studioCalls = 0;
  bool studioRuns = false;
  std::string snapshot;
  std::string where;  // scenario and line, for failure messages

  rig() {
    auto p1 = tv::newPrinter("P1");
    p1.ip = "192.168.1.20";
    p1.code = "12345678";
    p1.serial = "01S00A000000001";
    p1.coverOn = false;  // cover scenarios switch it on
    auto p2 = tv::newPrinter("P2");
    p2.ip = "192.168.1.21";
    p2.code = "87654321";
    p2.serial = "01P00A000000002";
    p2.coverOn = false;
    s.prn = {p1, p2};
    s.active = 0;
    e.toastFn = [this](const std::string& x) { hooks.push_back("toast: " + x); };
    e.notifyFn = [this](const std::string& title, const std::string& x, uint32_t c) {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", unsigned(c));
      hooks.push_back("notify: " + title + " | " + x + " | " + hex);
    };
    e.saveFn = [this] { hooks.push_back("save"); };
    e.balloonFn = [this](const std::string& title, const std::string& x) {
      hooks.push_back("balloon: " + title + " | " + x);
    };
    e.redrawFn = [this] { redraws++; };
    e.titleFn = [this] { titles++; };
    e.studioFn = [this] {
      studioCalls++;
      return studioRuns;
    };
    e.ffmpegFn = [](const std::string& configured) { return configured.empty() ? "" : "C:\\ff\\" + configured; };
    e.nowFn = [this] { return t; };
    e.startFn = fakeStart(workers, t);
  }

  void fail(const std::string& what) { ADD_FAILURE() << where << ": " << what; }

  fakeWorker* newest(const std::string& kind) {
    for (auto it = workers.rbegin(); it != workers.rend(); ++it)
      if ((*it)->kind == kind) return it->get();
    return nullptr;
  }

  void advance(double secs) { t += tv::duration(int64_t(std::llround(secs * 1e9))); }

  void tick(int n = 1) {
    for (int i = 0; i < n; i++) {
      advance(1);
      e.everySecond();
      check();
    }
  }

  // Delivers one event of the newest worker of a kind, as the queue would.
  void ev(const std::string& kind, std::string line) {
    auto* f = newest(kind);
    if (!f) return fail("no worker of kind " + kind + " was ever started");
    if (line == "END") {
      f->ended = true;
      e.handle(tv::event{f->w, "", nullptr, true});
      return;
    }
    size_t size = line.rfind("FRAME", 0) == 0 || line.rfind("COVER|", 0) == 0 ? 200 : 0;
    if (auto at = line.rfind(" @"); at != std::string::npos) {
      size = size_t(std::stoul(line.substr(at + 2)));
      line.resize(at);
    }
    e.handle(tv::event{f->w, line, pic(size), false});
  }

  // The kinds the engine holds, in a fixed order.
  std::string held() const {
    std::string r;
    auto add = [&](const tv::workerRef& w, const char* k) {
      if (w) r += (r.empty() ? "" : " ") + std::string(k);
    };
    add(e.wCam, "cam");
    add(e.wMq, "mq");
    add(e.wCl, "cloud");
    add(e.wHs, "hs");
    add(e.wHa, "ha");
    add(e.wCov, "cover");
    add(e.wLight, "light");
    return r.empty() ? "-" : r;
  }

  static std::vector<std::string> sorted(const std::string& words) {
    std::istringstream in(words);
    std::vector<std::string> r;
    for (std::string w; in >> w;) r.push_back(w);
    std::sort(r.begin(), r.end());
    return r;
  }

  // The engine holds exactly the live fake workers, each in the field of its kind.
  void check() {
    const std::pair<const tv::workerRef*, const char*> fields[] = {
        {&e.wCam, "cam"}, {&e.wMq, "mq"},     {&e.wCl, "cloud"},   {&e.wHs, "hs"},
        {&e.wHa, "ha"},   {&e.wCov, "cover"}, {&e.wLight, "light"}};
    for (auto& f : workers) {
      bool live = !f->cancelled && !f->ended;
      bool heldNow = false;
      for (auto& [w, k] : fields) {
        if (*w != f->w) continue;
        heldNow = true;
        if (f->kind != k) fail("worker of kind " + f->kind + " held as " + k);
      }
      if (live && !heldNow) fail("a running " + f->kind + " worker was forgotten without being stopped");
      if (!live && heldNow) fail("the engine holds a stopped or ended " + f->kind + " worker");
    }
  }

  int startedCount(const std::string& kind) const {
    int n = 0;
    for (auto& f : workers) n += f->kind == kind;
    return n;
  }

  void set(const std::string& k, const std::string& v) {
    auto& p = s.cur();
    auto flag = [&] { return v == "1"; };
    auto num = [&] { return std::stoi(v); };
    if (k == "ip") p.ip = v;
    else if (k == "code") p.code = v;
    else if (k == "serial") p.serial = v;
    else if (k == "conn") p.conn = tv::connChoice(num());
    else if (k == "imgSrc") p.imgSrc = tv::picSource(num());
    else if (k == "camType") p.camType = tv::camKind(num());
    else if (k == "camOn") p.camOn = flag();
    else if (k == "stOn") p.stOn = flag();
    else if (k == "coverOn") p.coverOn = flag();
    else if (k == "haCam") p.haCam = v;
    else if (k == "haCover") p.haCover = v;
    else if (k == "haLight") p.haLight = v;
    else if (k == "ha") {  // Home Assistant configured or not
      s.haIn = flag() ? "http://ha.local:8123" : "";
      s.haOut = flag() ? "https://ha.example.net/" : "";
      s.haToken = flag() ? "hatok" : "";
    } else if (k == "cloud") {  // signed in to the cloud or not
      s.token = flag() ? "ctok" : "";
      s.user = flag() ? "u_1" : "";
    } else if (k == "token") s.token = v;
    else if (k == "region") s.region = v;
    else if (k == "notify") s.notify = flag();
    else if (k == "studio") s.studio = flag();
    else if (k == "ffmpeg") s.ffmpeg = v;
    else if (k == "studioPause") e.studioPause = flag();
    else if (k == "active") s.active = num();  // as the settings dialog changes it, without prnSwitch
    else fail("unknown setting " + k);
  }

  static std::string state(tv::linkState s) { return std::to_string(int(s)); }
  static std::string link(const tv::linkInfo& l) { return state(l.state) + "|" + l.msg + "|" + l.label; }
  // The roads as the scripts write them.
  static std::string roadName(tv::road r) {
    switch (r) {
      case tv::road::home:
        return "LAN";
      case tv::road::cloud:
        return "Cloud";
      case tv::road::ha:
        return "HA";
      case tv::road::none:
        break;
    }
    return "";
  }
  static std::string kindName(tv::camKind k) {
    return k == tv::camKind::automatic ? "" : std::string(tv::camKindWord(k));
  }
  std::string since(tv::moment m) const {
    if (m == tv::moment{}) return "never";
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - m).count() / 1000.0);
  }

  std::string get(const std::string& n) {
    auto& p = s.cur();
    if (n.rfind("st.", 0) == 0) return e.stv(n.substr(3));
    if (n == "iCam") return state(e.iCam);
    if (n == "iMq") return state(e.iMq);
    if (n == "iCl") return state(e.iCl);
    if (n == "iHs") return state(e.iHs);
    if (n == "iHa") return state(e.iHa);
    if (n == "camMsg") return e.camMsg;
    if (n == "mqMsg") return e.mqMsg;
    if (n == "clMsg") return e.clMsg;
    if (n == "hsMsg") return e.hsMsg;
    if (n == "haMsg") return e.haMsg;
    if (n == "src") return roadName(e.src);
    if (n == "imgVia") return roadName(e.imgVia);
    if (n == "camTypeNow") return kindName(e.camTypeNow);
    if (n == "frame") return e.frame ? std::to_string(e.frame->size()) : "none";
    if (n == "frameSeq") return std::to_string(e.frameSeq);
    if (n == "frameAge") return since(e.frameAt);
    if (n == "lanFrameAge") return since(e.lanFrame);
    if (n == "cover") return e.cover ? std::to_string(e.cover->size()) : "none";
    if (n == "coverSeq") return std::to_string(e.coverSeq);
    if (n == "covKey") return e.covKey;
    if (n == "covKeyLoaded") return e.covKeyLoaded;
    if (n == "covVia") return roadName(e.covVia);
    if (n == "covTitle") return e.covTitle;
    if (n == "covMsg") return e.covMsg;
    if (n == "forceCover") return yes(e.forceCover);
    if (n == "studioPause") return yes(e.studioPause);
    if (n == "studioCalls") return std::to_string(studioCalls);
    if (n == "clAuthBad") return yes(e.clAuthBad);
    if (n == "hsStop") return yes(e.hsStop);
    if (n == "haStop") return yes(e.haStop);
    if (n == "camStop") return yes(e.camStop);
    if (n == "haveSt") return yes(e.haveSt);
    if (n == "prevState") return e.prevState;
    if (n == "away") return yes(e.away());
    if (n == "lanFresh") return yes(e.lanFresh());
    if (n == "hsFresh") return yes(e.hsFresh());
    if (n == "liveFrameOk") return yes(e.liveFrameOk());
    if (n == "coverShown") return yes(e.coverShown());
    if (n == "coverLabel") return e.coverLabel();
    if (n == "noCamWhy") return e.noCamWhy();
    if (n == "camEff") return link(e.camEff());
    if (n == "statusEff") return link(e.statusEff());
    if (n == "restartCam") return since(e.restartCam);
    if (n == "restartMq") return since(e.restartMq);
    if (n == "restartCl") return since(e.restartCl);
    if (n == "restartHs") return since(e.restartHs);
    if (n == "restartHa") return since(e.restartHa);
    if (n == "active") return std::to_string(s.active);
    if (n == "p.ip") return p.ip;
    if (n == "p.haCam") return p.haCam;
    if (n == "p.haCover") return p.haCover;
    if (n == "p.haLight") return p.haLight;
    fail("unknown field " + n);
    return "?";
  }

  // One argument of a worker, by name, from the settings of its kind.
  std::string arg(const tv::workerArgs& a, const std::string& n) {
    auto urls = [](const tv::haCfg& h) {
      std::string r;
      for (auto& u : h.urls) r += (r.empty() ? "" : ",") + u;
      return r;
    };
    std::string got = "?";
    auto pick = [&](std::initializer_list<std::pair<const char*, std::string>> fields) {
      for (auto& [name, value] : fields)
        if (n == name) return void(got = value);
    };
    if (auto* c = std::get_if<tv::mqttCfg>(&a))
      pick({{"host", c->host},
            {"port", std::to_string(c->port)},
            {"verify", yes(c->verify)},
            {"user", c->user},
            {"pw", c->pw},
            {"cloud", yes(c->cloud)},
            {"serial", c->serial}});
    else if (auto* c = std::get_if<tv::camCfg>(&a))
      pick({{"ip", c->ip},
            {"code", c->code},
            {"camType", std::string(tv::camKindWord(c->camType))},
            {"ffmpeg", c->ffmpeg}});
    else if (auto* c = std::get_if<tv::haStatusCfg>(&a))
      pick({{"urls", urls(c->ha)}, {"haToken", c->ha.token}, {"serial", c->serial}});
    else if (auto* c = std::get_if<tv::haCamCfg>(&a))
      pick({{"urls", urls(c->ha)},
            {"haToken", c->ha.token},
            {"entity", c->entity},
            {"every", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c->every).count())}});
    else if (auto* c = std::get_if<tv::coverCfg>(&a))
      pick({{"urls", urls(c->ha)},
            {"haToken", c->ha.token},
            {"entity", c->entity},
            {"token", c->token},
            {"serial", c->serial},
            {"region", c->region}});
    else if (auto* c = std::get_if<tv::lanLightCfg>(&a))
      pick({{"lan", "1"}, {"ip", c->ip}, {"code", c->code}, {"serial", c->serial}, {"mode", c->mode}});
    else if (auto* c = std::get_if<tv::haLightCfg>(&a))
      pick({{"lan", "0"}, {"urls", urls(c->ha)}, {"haToken", c->ha.token}, {"entity", c->entity}, {"mode", c->mode}});
    if (got == "?") fail("no argument " + n + " for this kind");
    return got;
  }

  // Everything the engine shows or decides by, for comparing before and after.
  std::string dump() const {
    std::ostringstream o;
    auto m = [&](tv::moment x) { return (x - tv::moment{}).count(); };
    o << held() << ';' << m(e.restartCam) << m(e.restartMq) << m(e.restartCl) << m(e.restartHs) << m(e.restartHa) << ';'
      << roadName(e.src) << m(e.lanSt) << m(e.lanStart) << m(e.hsSt) << m(e.camRun) << m(e.mqRun) << m(e.lightAt)
      << m(e.lanFrame) << m(e.camStrt) << ';' << state(e.iCam) << state(e.iMq) << state(e.iCl) << state(e.iHs)
      << state(e.iHa) << ';' << e.camMsg << '/' << e.mqMsg << '/' << e.clMsg << '/' << e.hsMsg << '/' << e.haMsg << ';'
      << e.clAuthBad << e.hsStop << e.haStop << e.camStop << ';' << roadName(e.imgVia) << kindName(e.camTypeNow)
      << e.frame.get() << e.frameSeq << m(e.frameAt) << ';' << e.cover.get() << e.coverSeq << e.covKey << '/'
      << e.covKeyLoaded << m(e.covTry) << roadName(e.covVia) << e.covTitle << e.covMsg << e.forceCover << e.studioPause
      << e.studioTick << ';' << e.haveSt << m(e.stAt) << e.prevState << ';';
    for (auto& [k, v] : e.st) o << k << '=' << v << ',';
    for (auto& p : s.prn) o << ';' << p.ip << p.haCam << p.haCover << p.haLight;
    o << ';' << s.active << ';' << hooks.size() << ';' << workers.size();
    return o.str();
  }

  void act(const std::string& name, const std::string& a) {
    if (name == "everySecond") e.everySecond();
    else if (name == "helpersStart") e.helpersStart();
    else if (name == "helpersStop") e.helpersStop(a == "pause");
    else if (name == "quit") e.quit();
    else if (name == "prnSwitch") e.prnSwitch(std::stoi(a));
    else if (name == "cloudStop") e.cloudStop();
    else if (name == "cloudCheck") e.cloudCheck();
    else if (name == "hsCheck") e.hsCheck();
    else if (name == "haCheck") e.haCheck();
    else if (name == "coverCheck") e.coverCheck();
    else if (name == "coverBad") e.coverBad();
    else if (name == "lightToggle") e.lightToggle();
    else if (name == "lightTimeout") e.lightTimeout();
    else if (name == "viewToggle") e.viewToggle();
    else if (name == "studioCheck") e.studioCheck();
    else fail("unknown operation " + name);
  }

  void command(const std::string& cmd) {
    std::string word = cmd.substr(0, cmd.find(' '));
    std::string rest = cmd.size() > word.size() ? cmd.substr(word.size() + 1) : "";
    auto first = rest.substr(0, rest.find(' '));
    auto after = rest.size() > first.size() ? rest.substr(first.size() + 1) : "";
    if (word == "cfg") {
      std::istringstream in(rest);
      for (std::string kv; in >> kv;) {
        auto eq = kv.find('=');
        set(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
      }
    } else if (word == "start") {
      e.helpersStart();
    } else if (word == "tick") {
      tick(rest.empty() ? 1 : std::stoi(rest));
    } else if (word == "wait") {
      advance(std::stod(rest));
    } else if (word == "do") {
      act(first, after);
    } else if (word == "studio") {
      studioRuns = rest == "on";
    } else if (word == "run") {
      if (sorted(held()) != sorted(rest)) fail("running [" + held() + "], expected [" + rest + "]");
    } else if (word == "started") {
      auto n = startedCount(first);
      if (std::to_string(n) != after) fail(first + " started " + std::to_string(n) + " times, expected " + after);
    } else if (word == "arg") {
      auto* f = newest(first);
      auto name = after.substr(0, after.find(' '));
      auto want = after.size() > name.size() ? after.substr(name.size() + 1) : "";
      if (!f) return fail("no " + first + " worker");
      auto got = arg(f->a, name);
      if (got != want) fail(first + " argument " + name + " = [" + got + "], expected [" + want + "]");
    } else if (word == "is") {
      auto got = get(first);
      if (got != after) fail(first + " = [" + got + "], expected [" + after + "]");
    } else if (word == "said") {
      if (hooks.empty()) return fail("no hook call, expected [" + rest + "]");
      if (hooks.front() != rest) fail("hook call [" + hooks.front() + "], expected [" + rest + "]");
      hooks.pop_front();
    } else if (word == "quiet") {
      if (!hooks.empty()) fail("unexpected hook call [" + hooks.front() + "]");
    } else if (word == "redrawn") {
      if ((redraws > 0) != (rest == "yes")) fail("redraws: " + std::to_string(redraws));
      redraws = 0;
    } else if (word == "snap") {
      snapshot = dump();
    } else if (word == "same") {
      if (dump() != snapshot) fail("engine state changed:\n  before " + snapshot + "\n  after  " + dump());
    } else if (word == "cam" || word == "mq" || word == "cloud" || word == "hs" || word == "ha" || word == "cover" ||
               word == "light") {
      ev(word, rest);
    } else {
      fail("unknown command " + word);
    }
  }

  void run(const std::string& name, const std::string& script) {
    std::istringstream in(script);
    int no = 0;
    for (std::string line; std::getline(in, line);) {
      no++;
      if (auto hash = line.find(" #"); hash != std::string::npos) line.resize(hash);
      auto b = line.find_first_not_of(' ');
      if (b == std::string::npos || line[b] == '#') continue;
      line = line.substr(b, line.find_last_not_of(' ') - b + 1);
      where = name + ":" + std::to_string(no) + " [" + line + "]";
      int times = 1;
      if (line.rfind("repeat ", 0) == 0) {
        auto colon = line.find(':');
        times = std::stoi(line.substr(7, colon - 7));
        line = line.substr(colon + 1);
      }
      for (int i = 0; i < times; i++) {
        std::istringstream parts(line);
        for (std::string c; std::getline(parts, c, ';');) {
          auto cb = c.find_first_not_of(' ');
          if (cb == std::string::npos) continue;
          command(c.substr(cb, c.find_last_not_of(' ') - cb + 1));
          check();
        }
      }
    }
    where = name + ": end";
    if (!hooks.empty()) fail("hook call not checked: [" + hooks.front() + "]");
  }
};

struct scenario {
  const char* name;
  const char* script;
};

inline void PrintTo(const scenario& s, std::ostream* os) { *os << s.name; }

inline std::string scenarioName(const testing::TestParamInfo<scenario>& i) { return i.param.name; }

}  // namespace tvt
