// Which workers the engine runs over time: fallback and return, restarts, away mode, sources, the pause.
#include "engine_rig.h"
#include "support.h"

using tvt::scenario;

namespace {

// Scripted timelines run one by one against a fresh engine, while a few direct tests below cover
// what a script can't easily reach, such as copied arguments and snapshot callbacks. A script sets
// options, starts the engine, then alternates between moving the clock in seconds and feeding in
// lines as if a worker had sent them. After each step it states which workers must be running,
// with "-" for none. Order matters because time and state add up within a row: after "tick 15"
// Home Assistant is still idle, and the next single tick makes 16 s of silence and starts it.
const scenario supervisorCases[] = {
    {"HomeStatusArrivesRegularly", R"(
      cfg ha=1 cloud=1
      start
      run cam mq
      mq STATE|connecting
      is iMq 1
      mq STATE|connected
      is iMq 2
      tick 12
      mq STATUS|st=IDLE
      is iMq 3
      is src LAN
      is statusEff 3||Heimnetz
      repeat 24: tick 5 ; mq STATUS|pct=1
      run cam mq
      started hs 0
      started cloud 0
      is away 0
    )"},
    {"HomeSilentHomeAssistantFirstThenCloud", R"(
      cfg ha=1 cloud=1
      start
      tick 15
      run cam mq                          # 15 s without a status is not more than 15 s
      tick
      run cam mq hs                       # Home Assistant first
      arg hs serial 01S00A000000001
      arg hs urls http://ha.local:8123,https://ha.example.net
      arg hs haToken hatok
      is iHs 1
      tick 30
      run cam mq hs                       # no cloud while Home Assistant runs without failure
      hs STATE|connected
      is iHs 2
      hs ERR|Verbindung zu Home Assistant unterbrochen
      is iHs 4
      is hsMsg Verbindung zu Home Assistant unterbrochen
      tick
      run cam mq hs cloud                 # Home Assistant failed and is not fresh
      arg cloud host us.mqtt.bambulab.com
      arg cloud port 8883
      arg cloud verify 1
      arg cloud user u_1
      arg cloud pw ctok
      arg cloud cloud 1
      arg cloud serial 01S00A000000001
      is iCl 1
      is statusEff 1||Bambu-Cloud
      hs STATUS|st=RUNNING
      run cam mq hs                       # a Home Assistant status stops the cloud in automatic mode
      is src HA
      is iCl 0
      is iHs 3
      is statusEff 3||Home Assistant
    )"},
    {"CloudWaitsWhileHomeAssistantIsFresh", R"(
      cfg ha=1 cloud=1
      start
      tick 16
      hs STATUS|st=RUNNING                # t 16
      hs ERR|STOP|Drucker ist in Home Assistant nicht eingebunden
      hs END                              # stopped for good, but its status is fresh
      is hsStop 1
      tick 4
      run cam mq
      tick                                # t 21: away, the home-network workers get 20 s
      run -
      tick 24
      run -                               # t 45: the Home Assistant status is 29 s old
      tick
      run cloud                           # t 46: 30 s old, no longer fresh
      started hs 1
    )"},
    {"HomeAnsweringAgainStopsFallbacks", R"(
      cfg ha=1 cloud=1
      start
      tick 16
      hs ERR|Verbindung zu Home Assistant unterbrochen
      tick
      run cam mq hs cloud
      cloud STATUS|st=RUNNING|job=Boot
      is src Cloud
      is away 1
      mq STATUS|st=RUNNING                # t 17
      run cam mq
      is src LAN
      is iCl 0
      is iHs 0
      is away 0
      cloud STATUS|st=FINISH              # late line of the stopped cloud worker
      is st.st RUNNING
      tick 29
      run cam mq                          # t 46: the home status is 29 s old
      tick
      run cam mq hs                       # t 47: 30 s, not fresh any more
    )"},
    {"AwayTwentySecondsPerAttemptOnceAMinute", R"(
      cfg ha=1
      start
      tick 16
      hs STATUS|st=RUNNING
      is away 1
      tick 4
      run cam mq hs                       # t 20: 20 s is not more than 20 s
      tick
      run hs                              # t 21
      is mqMsg unterwegs – nächster Versuch in 1 min
      is camMsg unterwegs – nächster Versuch in 1 min
      is iMq 0
      is iCam 0
      is noCamWhy unterwegs
      tick 60
      run hs                              # t 81: 60 s after the stop is not more than 60 s
      tick
      run cam mq hs                       # t 82
      is iMq 1
      is iCam 1
      cam FRAME
      tick 7 ; cam FRAME ; tick 7 ; cam FRAME
      tick 6
      run cam mq hs                       # t 102
      tick
      run cam hs                          # t 103: a camera that delivers pictures stays
      started mq 2
      started cam 2
      is src HA
    )"},
    {"RestartAtHomeTenSecondsAfterTheEnd", R"(
      start
      mq STATUS|st=IDLE
      mq ERR|STOP|Seriennummer fehlt
      mq END                              # a stop line does not hold back the home network
      cam END
      is iMq 4
      is mqMsg Seriennummer fehlt
      is iCam 4
      is camMsg Kamera-Helfer beendet
      run -
      tick 10
      run -                               # 10 s is not more than 10 s
      tick
      run cam mq
      is iMq 1
      is iCam 1
      is camMsg
      is mqMsg Seriennummer fehlt         # until the new connection stands
      mq STATE|connected
      is mqMsg
      mq END
      is mqMsg Status-Helfer beendet
    )"},
    {"FallbacksRestartTenSecondsAfterTheirEnd", R"(
      cfg ha=1 haCam=camera.p1_kamera
      start
      tick 16
      run cam mq hs ha
      hs END
      ha END
      is hsMsg Status-Helfer beendet
      is haMsg Home-Assistant-Helfer beendet
      is iHs 4
      is iHa 4
      tick 9
      run cam mq
      tick
      run cam mq hs ha                    # not less than 10 s old
    )"},
    {"CloudOnly", R"(
      cfg cloud=1 conn=2 region=China ha=1
      start
      run cam cloud                       # at once, without waiting for the home network
      arg cloud host cn.mqtt.bambulab.com
      cloud STATUS|st=RUNNING
      is src Cloud
      is statusEff 3||Bambu-Cloud
      cloud END
      tick 9
      run cam
      tick
      run cam cloud                       # 10 s after its end: not less than 10 s old
      started mq 0
      started hs 0
    )"},
    {"CloudOnlyKeepsItsWorkerBesideTheHomeNetwork", R"(
      cfg cloud=1
      start
      cfg conn=2                          # changed behind the engine's back
      do cloudCheck
      run cam mq cloud
      mq STATUS|st=RUNNING
      run cam mq cloud
      cloud STATUS|st=FINISH|job=Boot
      is src LAN                          # ignored while the home status is fresh
      is st.st RUNNING
    )"},
    // Single-source modes start no other status source, whatever the home network does.
    {"HomeNetworkOnlyNeverFallsBack", R"(
      cfg conn=1 ha=1 cloud=1
      start
      run cam mq
      mq END
      tick 60
      run cam mq                          # silent and failing: still neither Home Assistant nor the cloud
      started hs 0
      started cloud 0
    )"},
    {"CloudOnlyNeverAsksHomeAssistant", R"(
      cfg conn=2 ha=1 cloud=1
      start
      run cam cloud
      cloud ERR|Verbindung unterbrochen
      cloud END
      tick 60
      run cam cloud
      started hs 0
      started mq 0
    )"},
    {"HomeAssistantOnlyNeverAsksTheCloud", R"(
      cfg conn=3 ha=1 cloud=1
      start
      run cam hs
      hs ERR|Verbindung zu Home Assistant unterbrochen
      hs END
      tick 60
      run cam hs
      started cloud 0
      started mq 0
    )"},
    {"HomeNetworkOnlyWithoutSerial", R"(
      cfg conn=1 serial= ha=1 cloud=1
      start
      run cam
      is iMq 4
      is mqMsg Seriennummer fehlt (Einstellungen)
      is statusEff 4|Seriennummer fehlt (Einstellungen)|Heimnetz
      tick 60
      run cam
    )"},
    {"HomeNetworkOnlyWithoutAddress", R"(
      cfg conn=1 ip=
      start
      run -
      is iMq 4
      is mqMsg IP-Adresse oder Access Code fehlt (Einstellungen)
      tick 30
      run -
    )"},
    {"AutomaticWithoutSerialStartsNoStatus", R"(
      cfg serial= ha=1 cloud=1
      start
      run cam
      is iMq 0
      is mqMsg
      tick 60
      run cam
    )"},
    {"HomeAssistantOnlyStatus", R"(
      cfg ha=1 conn=3 cloud=1
      start
      run cam hs
      hs STATUS|st=RUNNING
      is src HA
      is statusEff 3||Home Assistant
      tick 60
      run hs
      started mq 0
      started cloud 0
    )"},
    {"StatusSwitchedOff", R"(
      cfg stOn=0 ha=1 cloud=1
      start
      run cam
      tick 60
      run cam
    )"},
    {"PictureOnlyFromHomeAssistant", R"(
      cfg ha=1 imgSrc=2 haCam=camera.p1_kamera stOn=0
      start
      run ha                              # at once, the printer's camera never
      arg ha entity camera.p1_kamera
      arg ha every 1000
      arg ha urls http://ha.local:8123,https://ha.example.net
      is camEff 1||Home Assistant
      ha STATE|connected
      ha VIA|http://ha.local:8123
      is camEff 2||Home Assistant
      ha FRAME
      is imgVia HA
      is frameSeq 1
      is camEff 3||Home Assistant
      ha ERR|STOP|Kamera-Entität nicht gefunden
      ha END
      is haStop 1
      is iHa 4
      is haMsg Kamera-Entität nicht gefunden
      tick 30
      run -                               # not restarted after a stop line
      do helpersStart
      run ha
      started cam 0
    )"},
    {"PictureOnlyFromPrinter", R"(
      cfg ha=1 imgSrc=1 haCam=camera.p1_kamera stOn=0
      start
      tick 60
      run cam
      started ha 0
    )"},
    {"HomeAssistantPictureWhenThePrinterHasNone", R"(
      cfg ha=1 haCam=camera.p1_kamera stOn=0
      start
      tick 15
      run cam                             # the printer gets 15 s for its first picture
      tick
      run cam ha
      is camEff 1||Home Assistant
      ha FRAME
      is imgVia HA
      cam FRAME                           # the printer's own picture wins
      run cam
      is imgVia LAN
      is iHa 0
      is frameSeq 2
      is camEff 3||Drucker
      tick 29
      run cam
      tick
      run cam ha                          # 30 s after the last printer picture
      cfg imgSrc=2
      cam FRAME
      run cam ha                          # Home Assistant only: it stays
      ha FRAME                            # dropped while printer pictures are fresh
      is imgVia LAN
      is frameSeq 3
      is iHa 3
    )"},
    {"CameraStopLine", R"(
      cfg ha=1 haCam=camera.p1_kamera stOn=0 camType=2
      start
      arg cam camType rtsp
      arg cam ffmpeg
      cam ERR|STOP|Für dieses Kamerabild wird ffmpeg.exe benötigt
      cam END
      is camStop 1
      is iCam 4
      run -
      tick
      run ha                              # the printer's camera cannot work
      tick 30
      run ha
      started cam 1
      do helpersStart
      run cam
    )"},
    {"HomeAssistantStatusAuthLine", R"(
      cfg ha=1 cloud=1
      start
      tick 16
      hs ERR|AUTH|Home Assistant lehnt den Token ab
      hs END
      is hsStop 1
      is hsMsg Home Assistant lehnt den Token ab
      tick
      run cam mq cloud
      tick 30
      started hs 1
      do helpersStart
      is hsStop 0
    )"},
    {"CloudRefusesSignIn", R"(
      cfg cloud=1 conn=2
      start
      cloud ERR|AUTH|Anmeldung abgelehnt
      said toast: Bambu-Anmeldung abgelaufen
      said balloon: Tarvolin | Bambu-Anmeldung abgelaufen – für den Status von unterwegs in den Einstellungen neu anmelden.
      is clAuthBad 1
      is iCl 4
      is clMsg Anmeldung abgelehnt
      cloud ERR|AUTH|Anmeldung abgelehnt
      quiet                               # one notice and one balloon only
      cloud END
      is restartCl never
      tick 60
      run cam
      do helpersStart
      tick 20
      run cam
      started cloud 1
      is statusEff 0||Bambu-Cloud
    )"},
    {"CloudRefusesSignInWithoutNotifications", R"(
      cfg cloud=1 conn=2 notify=0
      start
      cloud ERR|AUTH|Anmeldung abgelehnt
      said toast: Bambu-Anmeldung abgelaufen
    )"},
    {"CloudRefusedInAutomaticModeStaysOnTheHomeNetwork", R"(
      cfg cloud=1
      start
      tick 16
      run cam mq cloud
      cloud ERR|AUTH|Anmeldung abgelehnt
      cloud END
      said toast: Bambu-Anmeldung abgelaufen
      said balloon: Tarvolin | Bambu-Anmeldung abgelaufen – für den Status von unterwegs in den Einstellungen neu anmelden.
      tick 60
      run cam mq
      is statusEff 4|Anmeldung abgelehnt|Bambu-Cloud
    )"},
    {"BambuStudioPause", R"(
      cfg ha=1
      start
      mq STATUS|st=RUNNING|job=Benchy
      do lightToggle
      run cam mq light
      studio on
      tick                                # first call of the check: nothing yet
      run cam mq light
      is studioCalls 0
      tick                                # second call
      run -
      said toast: Bambu Studio läuft – Tarvolin pausiert
      is studioPause 1
      is studioCalls 1
      is haveSt 1
      is st.job Benchy
      do lightToggle
      said toast: Pausiert – Licht bitte in Bambu Studio schalten
      tick 20
      run -
      is studioCalls 11
      studio off
      tick
      run -
      tick
      run cam mq
      said toast: Bambu Studio beendet – verbinde wieder
      is studioPause 0
      is haveSt 0
    )"},
    {"BambuStudioRunningAtProgramStart", R"(
      cfg studioPause=1
      start
      run -
      redrawn yes
      tick
      run -
      tick
      run cam mq
      said toast: Bambu Studio beendet – verbinde wieder
    )"},
    {"BambuStudioIgnoredWhenSwitchedOff", R"(
      cfg studio=0
      start
      studio on
      tick 4
      run cam mq
      is studioCalls 0
    )"},
    {"PrinterSwitch", R"(
      start
      cam FRAME
      mq STATUS|st=RUNNING|job=Benchy
      snap
      do prnSwitch 0
      do prnSwitch 2
      do prnSwitch -1
      same
      do prnSwitch 1
      said toast: P2
      is active 1
      is frame none
      is frameSeq 2
      is haveSt 0
      run cam mq
      arg cam ip 192.168.1.21
      arg cam code 87654321
      arg mq host 192.168.1.21
      arg mq user bblp
      arg mq pw 87654321
      arg mq serial 01P00A000000002
      arg mq verify 0
      arg mq port 8883
      mq STATUS|st=FINISH|job=Boot        # the first status of another printer never notifies
      started cam 2
    )"},
};

// The fixture holds no state of its own, so nothing can leak from one row to the next; all that a
// timeline changes lives in the rig that the test body creates.
class Supervisor : public testing::TestWithParam<scenario> {};

// Many rows check both sides of a limit, and the sides differ by worker. A home-network worker
// restarts after more than 10 s, so not at 10 but at 11, while Home Assistant and cloud workers
// restart at exactly 10. A home status still counts as fresh at 29 s and no longer at 30. When
// changing a comparison in the engine, expect the row for that limit to fail by one tick.
TEST_P(Supervisor, Timeline) {
  // A new rig for each row starts clock, settings and worker counts afresh, so checks such as
  // "started hs 1" count only what this row did.
  tvt::rig r;
  r.run(GetParam().name, GetParam().script);
}

// A new row in the table becomes a test without further registration. GoogleTest needs the
// generated names to be unique and made of letters, digits and underscores, so row names must keep
// to that.
INSTANTIATE_TEST_SUITE_P(Engine, Supervisor, testing::ValuesIn(supervisorCases), tvt::scenarioName);

// Checks how the settings of the current printer end up in the arguments of the camera worker. The
// settings are changed before the start, because a worker gets its arguments when it is started.
TEST(EngineSupervisor, CameraSettingsFollowThePrinter) {
  // The first two fields are what the user sets, the last two what the worker must receive. A bare
  // file name gains the folder, so "x.exe" becomes "C:\ff\x.exe", but an empty one stays empty
  // instead of turning into the folder alone.
  struct {
    tv::camKind camType;
    const char* ffmpeg;
    const char* wantType;
    const char* wantPath;
  } cases[] = {{tv::camKind::automatic, "", "auto", ""},
               {tv::camKind::jpeg, "ffmpeg.exe", "jpeg", "C:\\ff\\ffmpeg.exe"},
               {tv::camKind::video, "x.exe", "rtsp", "C:\\ff\\x.exe"}};
  for (auto& c : cases) {
    // One rig per case, so that the newest camera worker can't be one left over from the case
    // before.
    tvt::rig r;
    r.s.cur().camType = c.camType;
    r.s.ffmpeg = c.ffmpeg;
    r.e.helpersStart();
    // The most recently started worker of that name. The pointer is asserted before use, since
    // without a started camera there would be nothing to read.
    auto* cam = r.newest("cam");
    ASSERT_TRUE(cam);
    // The arguments are a variant over the worker kinds; std::get throws if this worker was
    // started with another kind, which fails the test too.
    const auto& a = std::get<tv::camCfg>(cam->a);
    // Compared as the word for the kind, which isn't always the enumerator's name: video gives
    // "rtsp".
    EXPECT_EQ(tv::camKindWord(a.camType), c.wantType);
    EXPECT_EQ(a.ffmpeg, c.wantPath);
    // Address and code come from the rig's default printer and must be the same whatever the
    // camera kind.
    EXPECT_EQ(a.ip, "192.168.1.20");
    EXPECT_EQ(a.code, "12345678");
  }
}

// A snapshot of a video printer whose pictures come at the shown size waits for one at the stream's full
// size; when none comes in time it takes the picture at hand. Pictures at full size are saved at once.
TEST(EngineSupervisor, SnapshotOfAVideoPrinterAtFullSize) {
  tvt::rig r;
  // Pictures are told apart by size alone: "FRAME @300" makes one of 300 bytes, so the list shows
  // which pictures were saved and in what order.
  std::vector<size_t> saved;
  // Stands in for the saving step. It is called only when a waiting snapshot is settled, not when
  // snapAsk returns false.
  r.e.snapFn = [&](const tv::picture& p) { saved.push_back(p->size()); };
  r.s.cur().camType = tv::camKind::video;
  r.s.videoFps = 10;
  r.e.helpersStart();
  // A reference into the running worker's arguments, used until the end of the test; no restart
  // may come in between, as it would start another worker.
  const auto& a = std::get<tv::camCfg>(r.newest("cam")->a);
  EXPECT_EQ(a.fps, 10);
  // Both sides must hold the very same object, not an equal one: a wish that the engine notes
  // there is what the worker later picks up. The steps below rely on it, hence the assert.
  ASSERT_EQ(a.ask, r.e.video) << "the window's wishes reach the camera worker";

  // True means that the snapshot now waits for a full-size picture, false that there is nothing to
  // wait for.
  EXPECT_FALSE(r.e.snapAsk()) << "no picture yet";
  r.ev("cam", "FRAME @300");
  EXPECT_FALSE(r.e.snapAsk()) << "pictures at full size: the one at hand is saved";
  // From here on pictures count as reduced to the shown size, so the 300-byte one at hand no
  // longer settles a snapshot by itself.
  r.e.video->scaling(true);
  ASSERT_TRUE(r.e.snapAsk());
  // Plays the worker's part: taking the wish also clears it. It has to be taken before the second
  // press, otherwise the check after that press couldn't show that no second wish was made.
  EXPECT_TRUE(a.ask->takeFull());
  EXPECT_TRUE(r.e.snapAsk()) << "a second press waits for the same picture";
  EXPECT_FALSE(a.ask->takeFull());
  // An ordinary picture during the wait replaces the one at hand but doesn't end the wait, and
  // neither do the 3 s that follow.
  r.ev("cam", "FRAME @301");
  r.tick(3);
  EXPECT_TRUE(saved.empty());
  // The full picture ends the wait at once, within this call, and both presses together yield a
  // single save.
  r.ev("cam", "FULL @5000");
  EXPECT_EQ(saved, std::vector<size_t>{5000});
  EXPECT_EQ(r.get("frame"), "5000") << "and it is shown";

  // None comes: after the wait, the picture at hand.
  r.ev("cam", "FRAME @302");
  ASSERT_TRUE(r.e.snapAsk());
  // The wait lasts 15 s: nothing new is saved after 14, and the next second saves the picture at
  // hand.
  r.tick(14);
  EXPECT_EQ(saved.size(), 1u);
  r.tick(1);
  EXPECT_EQ(saved, (std::vector<size_t>{5000, 302}));
  // The fallback has closed the request, so a full picture that arrives afterwards finds no
  // snapshot waiting for it.
  r.ev("cam", "FULL @5001");
  EXPECT_EQ(saved.size(), 2u) << "a late full picture is shown, not saved again";

  // A picture from Home Assistant is saved as it is.
  r.e.imgVia = tv::road::ha;
  EXPECT_FALSE(r.e.snapAsk());
}

TEST(EngineSupervisor, WorkerArgumentsAreCopies) {
  tvt::rig r;
  r.e.helpersStart();
  // Changed after the start on purpose: if a worker's arguments referred to the settings, both
  // checks below would see the new address.
  r.s.cur().ip = "10.9.9.9";
  EXPECT_EQ(std::get<tv::mqttCfg>(r.newest("mq")->a).host, "192.168.1.20");
  EXPECT_EQ(std::get<tv::camCfg>(r.newest("cam")->a).ip, "192.168.1.20");
}

// The engine isn't started here, so its moments are still unset. They must read as long ago, or a
// source that has never delivered would pass as fresh and hold back its fallback.
TEST(EngineSupervisor, NeverSetMomentsAreOlderThanEveryLimit) {
  tvt::rig r;
  // 600 s is far above the limits used in the timelines, which go up to 60 s.
  EXPECT_GT(r.e.since(tv::moment{}), std::chrono::seconds(600));
  EXPECT_FALSE(r.e.lanFresh());
  EXPECT_FALSE(r.e.lanCamFresh());
  EXPECT_FALSE(r.e.hsFresh());
  // Age is measured against the rig's clock, not real time, so a moment 5 s back gives exactly 5
  // s.
  EXPECT_EQ(r.e.since(r.t - std::chrono::seconds(5)), std::chrono::seconds(5));
}

// Calls the check directly, without the clock. The same halving explains the counts in the pause
// timeline: two ticks give 1 look, and 20 more give 11.
TEST(EngineSupervisor, StudioCheckActsOnEverySecondCall) {
  tvt::rig r;
  for (int call = 1; call <= 7; call++) {
    r.e.studioCheck();
    // Integer division gives the expected count: 0 after call 1, 1 after calls 2 and 3, and 3
    // after call 7.
    EXPECT_EQ(r.studioCalls, call / 2) << "call " << call;
  }
}

TEST(EngineSupervisor, QuitStopsEverythingIncludingTheLight) {
  tvt::rig r;
  // The 16 s are needed to bring in Home Assistant, so that four workers run at once. The restart
  // then drops it, as the home network gets its time to answer again, but leaves the light command
  // running. Quitting has no such exception and must end that one as well.
  r.run("setup", R"(
    cfg ha=1 haLight=light.p1
    start
    tick 16
    do lightToggle
    run cam mq hs light
    do helpersStart
    run cam mq light                      # a restart keeps the light command
    do quit
    run -
  )");
}

}  // namespace
