// The connection supervisor: which workers run for the active printer, fallback from the home network to
// Home Assistant and the cloud and back, the Bambu Studio pause, and what the window shows.
// User-interface thread only; it reaches the window through its hooks, so it runs without one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "camera/camera.h"
#include "camera/video.h"
#include "cloud/account.h"
#include "cloud/cover.h"
#include "core/statusline.h"
#include "core/values.h"
#include "core/worker.h"
#include "homeassistant/rest.h"
#include "homeassistant/status.h"
#include "printer/lan.h"
#include "printer/mqtt.h"
#include "settings/settings.h"

namespace tv {

// What a worker gets when it starts, copied at that moment: the settings of its kind. "mq" and "cloud"
// both take an mqttCfg; "light" takes the home network's or Home Assistant's.
using workerArgs = std::variant<mqttCfg, camCfg, haStatusCfg, haCamCfg, coverCfg, lanLightCfg, haLightCfg, probeCfg,
                                haListCfg, accCfg>;

using workerStart = std::function<workerRef(const std::string& kind, const workerArgs& a)>;

inline constexpr std::string_view cloudHostChina = "cn.mqtt.bambulab.com";
inline constexpr std::string_view cloudHostGlobal = "us.mqtt.bambulab.com";
// The road a status or a picture came by.
enum class road : uint8_t { none, home, cloud, ha };

// The state of one connection as the dots show it.
enum class linkState : uint8_t {
  off,
  connecting,
  connected,  // waiting for data
  running,
  failed,  // failed or ended
};

// The engine's times. A status or picture counts as fresh this long; the home network's workers and the
// camera get this long at a start before the fallbacks may begin; an ended worker is started again no
// earlier than this (the home network's only once a minute while away from home).
inline constexpr duration freshFor = 30s;
inline constexpr duration lanGrace = 15s;
inline constexpr duration camGrace = 15s;
inline constexpr duration restartAfter = 10s;
inline constexpr duration awayRestartAfter = 60s;
// Away from home, a home-network worker that has brought nothing for this long is stopped.
inline constexpr duration awayGiveUp = 20s;
// The live picture is shown while it is younger than this; the cover takes over after it.
inline constexpr duration liveFrameFor = 10s;
// A light command that has not ended by then is abandoned.
inline constexpr duration lightLimit = 20s;
// The cover: a request still running after coverHang is abandoned; a new job is asked for after
// coverNewJob, a cover of the same job refreshed after coverRefresh, and a failed attempt repeated after
// coverRetry.
inline constexpr duration coverHang = 60s;
inline constexpr duration coverNewJob = 5s;
inline constexpr duration coverRefresh = 600s;
inline constexpr duration coverRetry = 60s;
// Between two pictures from Home Assistant's camera.
inline constexpr duration haCamEvery = 1s;
// A snapshot of a video printer waits this long for its full-size picture, then takes the one at hand.
inline constexpr duration snapFullWait = 15s;
// Video printers in the wall send at most this many pictures a second.
inline constexpr int wallFps = 2;
// A message shown in a tooltip is cut after this many characters.
inline constexpr size_t msgMaxChars = 160;
// The Bambu Studio check runs every studioEvery-th second.
inline constexpr int64_t studioEvery = 2;

// The colours of the print notifications (0xAARRGGBB): finished, aborted, paused.
inline constexpr uint32_t notifyFinished = 0xFF00AE42;
inline constexpr uint32_t notifyFailed = 0xFFE5484D;
inline constexpr uint32_t notifyPaused = 0xFFF5A524;

// What the window shows for one connection: link state, message, the road and the name of the path.
struct linkInfo {
  linkState state = linkState::off;
  std::string msg;
  std::string label;
  road via = road::none;
};

struct engine {
  explicit engine(settings& set) : s(set) {}
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  settings& s;
  workerRef wCam, wMq, wCl, wHs, wHa, wCov, wLight;
  moment restartCam{}, restartMq{}, restartCl{}, restartHs{}, restartHa{};
  road src = road::none;  // where the status comes from
  moment lanSt{};
  moment lanStart{};
  moment hsSt{};
  moment camRun{};
  moment mqRun{};
  moment lightAt{};
  std::string lightFor;  // what the running light command switches (see lightTarget)
  moment lanFrame{};
  moment camStrt{};
  linkState iCam = linkState::off, iMq = linkState::off, iCl = linkState::off, iHs = linkState::off,
            iHa = linkState::off;
  std::string camMsg, mqMsg, clMsg, hsMsg, haMsg;
  bool clAuthBad = false;
  bool hsStop = false, haStop = false, camStop = false;
  road imgVia = road::none;                 // where the shown picture came from: home or ha
  camKind camTypeNow = camKind::automatic;  // the camera's kind as the camera worker found it
  picture frame;
  int64_t frameSeq = 0;
  // What the window asks of the video path; kept for the whole run, handed to every camera worker.
  std::shared_ptr<videoAsk> video = std::make_shared<videoAsk>();
  int fpsCap = 0;   // pictures a second a video printer may send at most (the wall's); 0: as set
  moment snapAt{};  // a snapshot waits for a full-size picture since then
  moment frameAt{};
  picture cover;
  int64_t coverSeq = 0;
  std::string covKey;
  std::string covKeyLoaded;
  moment covTry{};
  road covVia = road::none;  // cloud or ha
  std::string covTitle;
  std::string covMsg;
  bool forceCover = false;
  bool studioPause = false;
  int64_t studioTick = 0;
  statusMap st;
  bool haveSt = false;
  moment stAt{};
  std::string prevState;

  // Hooks into the user interface; harmless until the start-up installs the real ones.
  std::function<void(const std::string& text)> toastFn = [](const std::string&) {};
  std::function<void(const std::string& title, const std::string& text, uint32_t colour)> notifyFn =
      [](const std::string&, const std::string&, uint32_t) {};
  std::function<void()> redrawFn = [] {};
  std::function<void()> titleFn = [] {};
  std::function<void()> saveFn = [] {};
  std::function<void(const std::string& title, const std::string& text)> balloonFn = [](const std::string&,
                                                                                        const std::string&) {};
  std::function<bool()> studioFn = [] { return false; };
  std::function<std::string(const std::string& configured)> ffmpegFn = [](const std::string&) { return std::string(); };
  std::function<moment()> nowFn = [] { return clock::now(); };
  // Saves a snapshot of these picture bytes (one asked for by snapAsk).
  std::function<void(const picture& jpeg)> snapFn = [](const picture&) {};
  // Starts every worker of the engine; nothing runs until the program installs the real bodies.
  workerStart startFn = [](const std::string&, const workerArgs&) { return workerRef(); };

  // Helpers.
  printer& p() { return s.cur(); }
  const printer& p() const { return s.cur(); }
  std::string stv(std::string_view key) const;
  static bool isActive(std::string_view state);
  moment now() const { return nowFn(); }
  duration since(moment m) const { return tv::since(m, nowFn()); }
  static std::string trunc(std::string_view text, size_t n);
  static std::string ageText(duration d);
  // An address a remote status may hand us: four dotted groups of 0..255, not "0.0.0.0".
  static bool ipUsable(std::string_view ip);

  // Predicates on the active printer.
  bool canLan(bool status = false) const;
  bool lanAllowed() const;
  bool lanFresh() const;
  bool lanCamFresh() const;
  bool hsFresh() const;
  bool hsUsable() const;
  bool away() const;
  bool canCloud() const;
  bool canHs() const;
  bool needFallback(bool force) const;

  // Supervision.
  void helpersStart();
  void helpersStop(bool pause);
  void quit();
  void everySecond();
  void prnSwitch(int index);
  void mqStart();
  void camStart();
  void cloudCheck();
  void cloudStop();
  void hsCheck();
  void hsStopW();
  void haCheck();
  void haStopW();
  void studioCheck();
  // The wall's cameras: the camera and the cover of a watched printer on and off, its status roads left
  // as they are; and the bound on a video printer's pictures a second (0: none).
  void picturesSet(bool cam, bool cover);
  void fpsLimit(int cap);
  int fpsNow() const;

  // Events of the engine's workers.
  void handle(const workerRef& w, const std::string& line, const picture& img, bool end);
  void handle(const event& e) { handle(e.w, e.line, e.img, e.end); }
  void pollCam(const std::string& line, const picture& img, bool end, bool fromHa);
  void frameLoad(const picture& img, road via);
  void pollStatus(const std::string& line, const picture& img, bool end, road source);
  void statusFrom(const std::string& line, road source);
  void statusParse(const std::string& line);
  void ipCheck();
  void cloudAuthFailed();
  void haEntFound(const std::string& text);

  // Cover picture.
  bool coverSrc() const;
  bool coverCan() const;
  bool coverShown() const;
  void coverCheck();
  void pollCover(const std::string& line, const picture& img, bool end);
  void coverLoad(const picture& img, road via, const std::string& title);
  void coverDrop();
  void coverBad();
  void coverStop();
  std::string coverLabel() const;
  coverCfg coverArgs() const;

  // View state.
  void viewToggle();
  bool liveFrameOk() const;
  std::string noCamWhy() const;
  linkInfo camEff() const;
  linkInfo statusEff() const;

  // A snapshot keeps the source's full size: from a video printer whose pictures come smaller, one at full
  // size is asked for, and snapFn gets it when it arrives (after snapFullWait, the picture at hand). False
  // when the picture at hand is the one to save.
  bool snapAsk();
  void snapCheck();

  // Light.
  void lightToggle();
  void pollLight(const std::string& line, const picture& img, bool end);
  void lightTimeout();
  // The light a command switches: the printer's address and serial in the home network, or its Home
  // Assistant light entity.
  std::string lightTarget(bool lan) const;

 private:
  workerArgs argsFor(const std::string& kind) const;
  workerRef startKind(const std::string& kind);
};

}  // namespace tv
