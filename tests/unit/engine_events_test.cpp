// Events of the engine's workers: link states, pictures, the status source, print state and the address.
#include "engine_rig.h"

using tvt::scenario;

namespace {

// Each script line is one step: cam, mq, hs and cloud hand a line from that worker to the engine,
// tick and wait move the time on, and is, run, said and quiet check the result. The link states
// iCam, iMq and iHs use the same numbers: 1 connecting, 2 connected, 3 delivering, 4 failed. Steps
// build on each other, so one inserted in the middle can change what the later checks see.
const scenario eventCases[] = {
    {"CameraLinkStates", R"(
      cfg stOn=0
      start
      is iCam 1
      cam STATE|connected
      is iCam 2
      cam CAMTYPE|rtsp
      is camTypeNow rtsp
      cam FRAME
      is iCam 3
      is frameSeq 1
      is frame 200
      is imgVia LAN
      cam STATE|connecting                # a camera that delivers stays running
      is iCam 3
      cam FRAME @99                       # broken picture: dropped, the link counts as running
      is frameSeq 1
      is frame 200
      cam FRAME @0                        # no picture: just text
      is camMsg FRAME
      cam ERR|Keine Verbindung zur Kamera
      is iCam 4
      is camMsg Keine Verbindung zur Kamera
      cam STATE|connecting
      is iCam 1
      is camMsg Keine Verbindung zur Kamera
      cam irgendein Text
      is iCam 1
      is camMsg irgendein Text
      cam STATE|connected
      is camMsg
      cam
      is iCam 2                           # an empty line changes nothing
      cam ERR|AUTH|Access Code falsch
      is camStop 1
      is camMsg Access Code falsch
      cam END
      is camMsg Access Code falsch        # the end keeps the message
      is restartCam never
    )"},
    {"StatusLinkStates", R"(
      start
      mq STATE|connecting
      is iMq 1
      mq STATE|connected
      is iMq 2
      mq VIA|egal
      is iMq 2
      mq ERR|Verbindung getrennt
      is iMq 4
      mq STATE|connecting
      is iMq 1
      is mqMsg Verbindung getrennt
      mq STATUS|st=IDLE
      is iMq 3
      is mqMsg
      is haveSt 1
      mq seltsame Zeile
      is mqMsg seltsame Zeile
      is iMq 3
    )"},
    {"HomeAssistantStatusIgnoredWhileHomeStatusIsFresh", R"(
      cfg ha=1
      start
      mq STATUS|st=RUNNING|job=Benchy
      cfg conn=3                          # changed behind the engine's back, so both run
      do hsCheck
      run cam mq hs
      wait 29.999
      hs STATUS|st=PAUSE|job=Anderes
      is iHs 3
      is src LAN
      is st.job Benchy
      is hsFresh 0
      wait 0.001
      hs STATUS|st=PAUSE|job=Anderes      # 30 s: accepted
      is src HA
      is st.job Anderes
      is hsFresh 1
      said notify: Druck pausiert | Am Drucker nachsehen (z. B. Filament) | FFF5A524
    )"},
    {"CloudStatusIgnoredWhileHomeAssistantIsFresh", R"(
      cfg ha=1 cloud=1
      start
      tick 16
      hs ERR|kurz weg
      tick
      run cam mq hs cloud
      hs STATUS|st=RUNNING|job=HA
      cfg conn=2                          # keeps the cloud beside Home Assistant
      do cloudCheck
      do hsCheck
      tick 29
      cloud STATUS|st=RUNNING|job=Cloud
      is st.job HA
      is src HA
      tick
      cloud STATUS|st=RUNNING|job=Cloud   # Home Assistant 30 s old
      is st.job Cloud
      is src Cloud
    )"},
    {"HomeStatusKeepsHomeAssistantInItsOwnMode", R"(
      cfg ha=1
      start
      cfg conn=3
      do hsCheck
      run cam mq hs
      mq STATUS|st=IDLE
      run cam mq hs                       # Home Assistant only: not stopped by the home network
      cfg conn=0
      mq STATUS|st=IDLE
      run cam mq
    )"},
    {"NewPrinterAddressAdoptedAndSaved", R"(
      cfg ha=1
      start
      tick 16
      cam ERR|STOP|Für dieses Kamerabild wird ffmpeg.exe benötigt
      cam END
      run mq hs
      hs STATUS|st=IDLE|ip=192.168.1.50
      said save
      said toast: Neue Drucker-IP übernommen: 192.168.1.50
      is p.ip 192.168.1.50
      is camStop 0
      run cam mq hs
      arg cam ip 192.168.1.50
      arg mq host 192.168.1.50
      is iMq 1
      is restartMq never
      started mq 2
      started cam 2
      hs STATUS|st=IDLE|ip=192.168.1.50   # known now
      started mq 2
      mq STATUS|st=IDLE|ip=10.1.1.1       # the home network itself never moves the address
      is p.ip 192.168.1.50
    )"},
    {"AddressForAPrinterThatHadNone", R"(
      cfg ip= cloud=1
      start
      run cloud                           # no address: the home network cannot deliver
      cloud STATUS|st=IDLE|ip=10.0.0.7
      said save
      said toast: Drucker-IP übernommen: 10.0.0.7
      run cam mq cloud
      tick 15
      run cam mq cloud
    )"},
    {"AddressNotTakenInHomeNetworkOnlyMode", R"(
      cfg ha=1
      start
      tick 16
      cfg conn=1
      hs STATUS|st=IDLE|ip=192.168.1.50
      is p.ip 192.168.1.20
      started mq 1
    )"},
    {"HomeAssistantEntities", R"(
      cfg ha=1
      start
      tick 16
      hs HAENT|cam|camera.p1_kamera
      said toast: Kamera in Home Assistant gefunden
      said save
      is p.haCam camera.p1_kamera
      hs HAENT|cam|camera.anderes         # a chosen camera stays
      hs HAENT|cover|image.p1_titelbild
      said save
      hs HAENT|cover|image.anderes
      is p.haCover image.p1_titelbild
      hs HAENT|light|light.p1_licht
      said save
      hs HAENT|light|light.p1_licht       # unchanged: nothing saved
      hs HAENT|light|light.p1_neu         # the light follows the stream
      said save
      is p.haLight light.p1_neu
      hs HAENT|fan|fan.p1
      hs HAENT|cam
      hs HAENT|cam|
      quiet
      is iHs 1
    )"},
};

class Events : public testing::TestWithParam<scenario> {};

// Every scenario gets a rig of its own, so no state or time carries over from one row to the next.
TEST_P(Events, Timeline) {
  tvt::rig r;
  r.run(GetParam().name, GetParam().script);
}

// Turns each row of the table into a separate test. GoogleTest needs the suffixes from
// scenarioName to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engine, Events, testing::ValuesIn(eventCases), tvt::scenarioName);

// Print-state changes and the notification each one raises, whatever the source.
TEST(EngineEvents, PrintStateNotifications) {
  // Compared as whole lines. The finished and aborted texts carry the job name from the STATUS
  // line, the paused one does not.
  const char* finished = "notify: Druck fertig | Benchy | FF00AE42";
  const char* aborted = "notify: Druck abgebrochen | Benchy | FFE5484D";
  const char* paused = "notify: Druck pausiert | Am Drucker nachsehen (z. B. Filament) | FFF5A524";
  // An end is announced only after an active state (RUNNING, PREPARE, SLICING or PAUSE), and a
  // pause only after RUNNING. FINISH as the first state, or repeated, stays silent. An empty or
  // absent state does not replace the remembered one, so RUNNING, "", FINISH still counts as a
  // finished print.
  struct {
    std::vector<const char*> states;  // "-" is a status line without a state key
    std::vector<const char*> want;
  } cases[] = {
      {{"RUNNING", "FINISH"}, {finished}},
      {{"PREPARE", "FAILED"}, {aborted}},
      {{"SLICING", "FINISH"}, {finished}},
      {{"PAUSE", "FAILED"}, {aborted}},
      {{"RUNNING", "PAUSE"}, {paused}},
      {{"PREPARE", "PAUSE"}, {}},
      {{"PAUSE", "RUNNING"}, {}},
      {{"IDLE", "FINISH"}, {}},
      {{"FINISH", "FINISH"}, {}},
      {{"FINISH"}, {}},
      {{"RUNNING", "FINISH", "FINISH", "IDLE"}, {finished}},
      {{"RUNNING", "", "FINISH"}, {finished}},
      {{"RUNNING", "-", "FINISH"}, {finished}},
      {{"RUNNING", "PAUSE", "RUNNING", "PAUSE", "FAILED"}, {paused, paused, aborted}},
  };
  for (auto& c : cases) {
    // Both sources must give the same notifications; the new rig for each run starts without a
    // remembered state.
    for (const char* via : {"mq", "hs"}) {
      tvt::rig r;
      r.command("cfg ha=1");
      r.e.helpersStart();
      if (std::string(via) == "hs") {
        // The hs worker is not among those started at once. It comes up after the home network has
        // stayed without a status for a while, and only then can it deliver lines.
        r.tick(16);
      }
      std::string seq;
      for (auto* st : c.states) {
        seq += std::string(st) + " ";
        // "-" gives "STATUS|job=Benchy", while an empty state gives "STATUS|job=Benchy|st=", so an
        // absent key and an empty value are both covered.
        r.ev(via, std::string("STATUS|job=Benchy") + (std::string(st) == "-" ? "" : std::string("|st=") + st));
      }
      std::vector<std::string> got(r.hooks.begin(), r.hooks.end());
      // Checks number and order too; an empty want means that no hook ran at all, not even a save
      // or a toast.
      EXPECT_EQ(got, std::vector<std::string>(c.want.begin(), c.want.end())) << seq << "via " << via;
    }
  }
}

// helpersStart must clear prevState. If RUNNING survived it, the FINISH that follows would be
// announced as a print that has just ended. The last check shows that this FINISH was still taken
// in as the new state.
TEST(EngineEvents, NoNotificationAfterARestart) {
  tvt::rig r;
  r.run("restart", R"(
    start
    mq STATUS|st=RUNNING
    do helpersStart
    is prevState
    mq STATUS|st=FINISH
    quiet
    is prevState FINISH
  )");
}

// Only four plain decimal numbers up to 255 are taken, and not 0.0.0.0. Host names, too few or too
// many groups, four-digit groups, signs and stray white space are refused, including a newline at
// the end. Each text is tried on ipUsable directly and again through a cloud status line.
TEST(EngineEvents, AdoptedAddressMustBeOne) {
  struct {
    const char* ip;
    bool ok;
  } cases[] = {
      {"192.168.1.50", true},   {"10.0.0.7", true},   {"255.255.255.255", true}, {"1.2.3.4", true},
      {"0.0.0.0", false},       {"300.1.1.1", false}, {"192.168.1.256", false},  {"1.999.1.1", false},
      {"printer.local", false}, {"192.168.1", false}, {"1.2.3.4.5", false},      {"", false},
      {" 1.2.3.4", false},      {"1.2.3.4\n", false}, {"1234.1.1.1", false},     {"-1.2.3.4", false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(tv::engine::ipUsable(c.ip), c.ok) << c.ip;
    tvt::rig r;
    // In this mode the cloud worker can be fed right after the start, with no time having to pass
    // first.
    r.command("cfg cloud=1 conn=2");
    r.e.helpersStart();
    r.ev("cloud", std::string("STATUS|st=IDLE|ip=") + c.ip);
    EXPECT_EQ(r.s.cur().ip, c.ok ? c.ip : "192.168.1.20") << c.ip;
    // An adopted address causes two calls, the save and the toast; a refused one causes none.
    EXPECT_EQ(r.hooks.size(), c.ok ? 2u : 0u) << c.ip;
  }
}

TEST(EngineEvents, FreeTextIsCutAt160CodePoints) {
  EXPECT_EQ(tv::engine::trunc("abc", 160), "abc");
  // Each of these letters takes two bytes in UTF-8, so a limit of 2 keeps four bytes. Counting
  // bytes instead would leave only the first letter.
  EXPECT_EQ(tv::engine::trunc("äöü", 2), "äö");
  EXPECT_EQ(tv::engine::trunc("äöü", 3), "äöü");
  EXPECT_EQ(tv::engine::trunc("", 0), "");
  tvt::rig r;
  r.e.helpersStart();
  std::string line;
  for (int i = 0; i < 100; i++) line += "ü–";  // 200 code points, 500 bytes
  r.ev("mq", line);
  EXPECT_EQ(r.e.mqMsg, tv::engine::trunc(line, 160));
  // 160 code points are 80 pairs of a two-byte and a three-byte character, 400 bytes in all.
  EXPECT_EQ(r.e.mqMsg.size(), 80u * 2 + 80u * 3);
}

// Every kind of line from a worker that was stopped or replaced: nothing may change.
TEST(EngineEvents, EventsOfStoppedWorkersChangeNothing) {
  tvt::rig r;
  // Brings up every kind of worker before quitting: the failure of hs lets the cloud start, and
  // lightToggle starts the light. The second start then puts a new cam and mq beside the cancelled
  // ones, so a late line could hit a live link of the same kind.
  r.run("setup", R"(
    cfg ha=1 cloud=1 haCam=camera.p1 haLight=light.p1 coverOn=1
    start
    tick 16
    hs ERR|kurz weg
    tick
    do lightToggle
    run cam mq hs cloud ha cover light
    do quit
    run -
    start
    run cam mq
  )");
  // Each line would have a visible effect if it were accepted, such as a new address, a
  // notification or a stopped camera. END stays last because it marks the worker as ended.
  const char* lines[] = {"STATE|connecting",
                         "STATE|connected",
                         "FRAME",
                         "CAMTYPE|rtsp",
                         "VIA|http://x",
                         "STATUS|st=FINISH|job=X|ip=10.9.9.9",
                         "HAENT|cam|camera.neu",
                         "HAENT|light|light.neu",
                         "LIGHT|on",
                         "COVER|Cloud|Titel",
                         "NOCOVER|nichts",
                         "ERR|STOP|halt",
                         "ERR|AUTH|nein",
                         "ERR|kaputt",
                         "freier Text",
                         "END"};
  r.command("snap");
  // The setup has already caused redraws and title changes; only those from here on count.
  r.redraws = r.titles = 0;
  for (auto& f : r.workers) {
    // The new cam and mq are left out, since their lines are supposed to have an effect.
    if (!f->cancelled) continue;
    for (auto* l : lines) {
      auto line = std::string(l);
      // These lines get a picture as they would from a running worker. Without one, FRAME is
      // treated as plain text, and the test would miss the path that stores pictures.
      tv::picture img = line == "FRAME" || line.rfind("COVER|", 0) == 0 ? tvt::pic(500) : nullptr;
      if (line == "END") {
        // The end arrives as an empty line with the last argument set, after the worker itself is
        // marked as ended.
        f->ended = true;
        r.e.handle(f->w, "", nullptr, true);
      } else {
        r.e.handle(f->w, line, img, false);
      }
    }
  }
  // A null worker, and one the engine never started, must be ignored in the same way.
  r.e.handle(nullptr, "STATUS|st=FAILED", nullptr, false);
  r.e.handle(std::make_shared<tv::worker>(), "ERR|fremd", nullptr, false);
  r.where = "stale events";
  r.command("same");
  // Even a redraw that leaves the state unchanged would show that a stale line got through.
  EXPECT_EQ(r.redraws, 0);
  EXPECT_EQ(r.titles, 0);
}

}  // namespace
