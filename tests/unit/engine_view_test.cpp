// The cover picture, the light command and the answers the window gets about picture and status.
#include "engine_rig.h"

using tvt::scenario;

namespace {

// Each entry pairs a name with a script that is worked through from top to bottom, so a line
// depends on the time and state left by the lines before it. A bare tick is one second: in the
// first script tick 14 and then tick reach t 15, where cover joins the running workers. With tick
// 599 the held cover is still good at t 614, and one more second starts the refresh at t 615. A
// run line gives the workers running at that moment, with a dash for none, and an is line without
// a value expects an empty one.
const scenario viewCases[] = {
    {"CoverWhenNoCameraPictureComes", R"(
      cfg cloud=1 coverOn=1 stOn=0
      start
      tick 14
      run cam                             # the camera gets 15 s for its first picture
      tick
      run cam cover                       # t 15
      arg cover token ctok
      arg cover serial 01S00A000000001
      arg cover region Global
      arg cover entity
      arg cover urls
      is covKey 01S00A000000001||
      cover COVER|Cloud|Benchy
      cover END
      run cam
      is cover 200
      is covVia Cloud
      is covTitle Benchy
      is coverShown 1
      is coverLabel Druckobjekt (Cloud)
      is noCamWhy kein Kamerabild
      tick 599
      run cam                             # t 614: the held cover of the same job is 599 s old
      tick
      run cam cover                       # t 615: refreshed every ten minutes
      cover ERR|Cloud nicht erreichbar
      is cover 200                        # a failed refresh keeps the cover of the same job
      is covMsg Cloud nicht erreichbar
      cover END
    )"},
    {"MissingCoverRetriedEveryMinuteHangingRequestAbandoned", R"(
      cfg cloud=1 coverOn=1 stOn=0 camOn=0
      start
      tick
      run cover                           # camera off: no waiting for it
      cover NOCOVER|Kein Auftrag in der Cloud
      is covMsg Kein Auftrag in der Cloud
      cover END
      tick 59
      run -                               # t 60
      tick
      run cover                           # t 61: a missing cover is asked for again after 60 s
      tick 60
      run cover                           # t 121: 60 s is not more than 60 s
      tick
      run -                               # t 122: abandoned
      tick
      run cover                           # t 123
      started cover 3
    )"},
    {"NewJobFetchedWithinFiveSeconds", R"(
      cfg cloud=1 coverOn=1 conn=2 camOn=0
      start
      cloud STATUS|st=RUNNING|job=Benchy
      tick
      run cloud cover
      is covKey 01S00A000000001||Benchy
      cover COVER|Cloud|benchy boat @300
      cover END
      is cover 300
      is coverLabel Druckobjekt (Cloud)
      cloud STATUS|job=Anderes
      is coverLabel Letzter Cloud-Auftrag
      tick 4
      run cloud                           # t 5: the last request is 4 s old
      tick
      run cloud cover                     # t 6
      is covKey 01S00A000000001||Anderes
      cover ERR|Cloud nicht erreichbar
      is cover none                       # it belonged to the old job
      is covMsg Cloud nicht erreichbar
      cover END
      cloud STATUS|job=Dritter
      tick 5
      run cloud cover
      cover NOCOVER|kein Bild
      is cover none
    )"},
    {"CameraPicturesHoldTheCoverBack", R"(
      cfg ha=1 haCover=image.p1_titelbild coverOn=1 stOn=0
      start
      cam FRAME
      repeat 10: tick 3 ; cam FRAME
      run cam                             # t 30
      is liveFrameOk 1
      tick 9
      run cam
      is liveFrameOk 1
      tick
      run cam cover                       # t 40: ten seconds after the last picture
      is liveFrameOk 0
      is noCamWhy Kamerabild seit 10 s weg
      arg cover entity image.p1_titelbild
      arg cover urls http://ha.local:8123,https://ha.example.net
      arg cover haToken hatok
      arg cover token
      cover COVER|HA|
      cover END
      is covVia HA
      is coverLabel Druckobjekt (HA)
      is coverShown 1
      cam FRAME
      is coverShown 0                     # the live picture comes first
      is cover 200
    )"},
    {"BrokenAndMalformedCovers", R"(
      cfg ha=1 haCover=image.p1_titelbild coverOn=1 stOn=0 camOn=0
      start
      tick
      cover COVER|HA| @99
      is cover none
      cover COVER|HA @300
      is cover none
      cover COVER|HA|
      is cover 200
      do coverBad
      is cover none
      is covMsg Bild nicht lesbar
      cover END
    )"},
    {"ForcedCoverView", R"(
      cfg ha=1 haCover=image.p1_titelbild coverOn=1 stOn=0
      start
      cam FRAME
      wait 5
      do viewToggle                       # at once, although the camera delivers
      said toast: Druckobjekt wird geladen …
      run cam cover
      is forceCover 1
      cover COVER|HA|
      cover END
      is coverShown 1
      is noCamWhy umgeschaltet
      do viewToggle
      said toast: Kamerabild
      is coverShown 0
      do viewToggle
      said toast: Druckobjekt
      is coverShown 1
      run cam
    )"},
    {"ForcedCoverViewDuringTheCamerasFirstSeconds", R"(
      cfg ha=1 haCover=image.p1_titelbild coverOn=1 stOn=0
      start
      tick 5
      run cam                             # no picture yet: the camera still gets its chance
      do viewToggle
      said toast: Druckobjekt wird geladen …
      run cam cover                       # asked for at once
      cover COVER|HA|
      cover END
      is coverShown 1
      tick 9
      run cam                             # t 14: no refresh while the camera has its chance
    )"},
    {"ForcedCoverNotFound", R"(
      cfg cloud=1 coverOn=0 stOn=0
      start
      tick 30
      run cam                             # the cover is switched off
      do viewToggle
      said toast: Druckobjekt wird geladen …
      run cam cover
      cover NOCOVER|Kein Auftrag gefunden
      said toast: Kein Druckobjekt-Bild gefunden
      is forceCover 0
      is covMsg Kein Auftrag gefunden
      cover END
    )"},
    {"ViewToggleWithoutAnyCoverSource", R"(
      cfg stOn=0
      start
      redrawn yes
      do viewToggle
      said toast: Druckobjekt: Home Assistant oder Bambu-Konto einrichten
      is forceCover 0
      redrawn no
      run cam
    )"},
    {"CoverWithRefusedCloudSignIn", R"(
      cfg cloud=1 conn=2 ha=1 haCover=image.p1_titelbild coverOn=1 camOn=0
      start
      cloud ERR|AUTH|abgelehnt
      said toast: Bambu-Anmeldung abgelaufen
      said balloon: Tarvolin | Bambu-Anmeldung abgelaufen – für den Status von unterwegs in den Einstellungen neu anmelden.
      cloud END
      tick
      run cover
      arg cover token                     # the refused token is not used
      arg cover entity image.p1_titelbild
    )"},
    {"RestartDropsTheCoverPauseKeepsIt", R"(
      cfg cloud=1 coverOn=1 stOn=0 camOn=0
      start
      tick
      cover COVER|Cloud|Benchy
      run cover                           # its end has not come yet
      studio on
      tick
      said toast: Bambu Studio läuft – Tarvolin pausiert
      run -                               # the pause stops the request, the cover stays
      is cover 200
      studio off
      tick 2
      said toast: Bambu Studio beendet – verbinde wieder
      is cover none
      run cover                           # asked for again from scratch
      started cover 2
    )"},
    {"LightAtHome", R"(
      start
      mq STATUS|st=RUNNING|light=on
      do lightToggle
      run cam mq light
      arg light lan 1
      arg light mode off
      arg light ip 192.168.1.20
      arg light code 12345678
      arg light serial 01S00A000000001
      do lightToggle                      # one command at a time
      started light 1
      light LIGHT|off
      said toast: Licht aus
      is st.light off
      light END
      run cam mq
      do lightToggle
      arg light mode on
      light ERR|Licht: MQTT-Login abgelehnt - Access Code pruefen
      said toast: Licht: MQTT-Login abgelehnt - Access Code pruefen
      light LIGHT|on
      said toast: Licht an
      light END
    )"},
    {"LightThroughHomeAssistant", R"(
      cfg ha=1 haLight=light.p1_licht stOn=0
      start
      do lightToggle
      arg light lan 0
      arg light entity light.p1_licht
      arg light mode on                   # no light value yet: switch on
      arg light urls http://ha.local:8123,https://ha.example.net
      arg light haToken hatok
      light ERR|AUTH|Token abgelehnt
      said toast: Licht: Token abgelehnt
      light END
    )"},
    {"LightWithAStaleHomeStatusGoesThroughHomeAssistant", R"(
      cfg ha=1 haLight=light.p1_licht
      start
      mq STATUS|st=IDLE
      wait 29
      do lightToggle
      arg light lan 1
      light END
      wait 1
      do lightToggle
      arg light lan 0
      light END
    )"},
    {"LightWithoutAnyPath", R"(
      start
      mq STATUS|st=IDLE
      wait 30
      do lightToggle
      said toast: Licht: nur im Heimnetz oder über Home Assistant
      run cam mq
    )"},
    {"LightTimeLimit", R"(
      start
      mq STATUS|st=IDLE
      do lightToggle
      tick 20
      run cam mq light
      tick
      run cam mq                          # more than 20 s: abandoned
      light LIGHT|on
      is st.light
    )"},
    {"LightCommandEndsWithAPrinterSwitch", R"(
      start
      mq STATUS|st=RUNNING|light=off
      do lightToggle
      run cam mq light
      do prnSwitch 1
      said toast: P2
      run cam mq                          # the command for the first printer stops with the switch
      light LIGHT|on                      # and a late answer of it changes nothing
      is st.light
      quiet
      mq STATUS|st=IDLE|light=on
      do lightToggle                      # the new printer's own command
      arg light ip 192.168.1.21
      arg light mode off
      light LIGHT|off
      said toast: Licht aus
      is st.light off
      light END
    )"},
    {"LightCommandOutlivesARestartOfTheSamePrinter", R"(
      start
      mq STATUS|st=RUNNING|light=off
      do lightToggle
      do helpersStart
      run cam mq light
      light LIGHT|on
      said toast: Licht an
      is st.light on
      light END
    )"},
    {"LightCommandEndsWhenTheSettingsMakeAnotherPrinterActive", R"(
      cfg ha=1 haLight=light.p1_licht stOn=0
      start
      do lightToggle
      arg light entity light.p1_licht
      cfg active=1 haLight=light.p2_licht stOn=0
      do helpersStart                     # as after saving the settings
      run cam
      light LIGHT|on
      is st.light
      cfg active=0
      do lightToggle
      cfg haLight=light.p1_licht_neu
      do helpersStart                     # another light entity: another light
      run cam
    )"},
    {"CameraStateShownFromHomeAssistantAfterItsStop", R"(
      cfg ha=1 haCam=camera.p1_kamera stOn=0
      start
      is camEff 1||Drucker
      tick 16
      ha ERR|STOP|Kamera nicht gefunden
      ha END
      is camEff 4|Kamera nicht gefunden|Home Assistant
      cam FRAME
      is camEff 3||Drucker
    )"},
    {"StatusStateShown", R"(
      cfg ha=1 cloud=1
      start
      is statusEff 1||Heimnetz
      tick 16
      is statusEff 1||Home Assistant
      hs ERR|weg
      tick
      is statusEff 1||Bambu-Cloud         # Home Assistant failed, the cloud runs
      cloud STATUS|st=IDLE
      is statusEff 3||Bambu-Cloud
      mq STATUS|st=IDLE
      is statusEff 3||Heimnetz
    )"},
};

// The fixture holds no state of its own. It exists to carry the scenario as the test parameter,
// and what a script needs lives in the rig that the test body creates.
class View : public testing::TestWithParam<scenario> {};

// The rig is a local of the body, so the clock position, settings and workers of one script are
// gone before the next begins. Scripts can therefore run alone or in another order, but none may
// build on what another one left behind.
TEST_P(View, Timeline) {
  tvt::rig r;
  r.run(GetParam().name, GetParam().script);
}

// The names made by scenarioName become part of the test names. googletest wants these to be
// unique and built from letters, digits and underscores, so a new entry in the table needs a name
// that keeps to this.
INSTANTIATE_TEST_SUITE_P(Engine, View, testing::ValuesIn(viewCases), tvt::scenarioName);

// The cases sit on both sides of each change of unit and show that the age is cut off, not
// rounded: 59.9 s stays at 59 s, 3599 s is 59 min although it is nearly 60, and 7199 s is still 1
// h. One unit is shown at a time, so 3599 s has no seconds part.
TEST(EngineView, AgeText) {
  using namespace std::chrono;
  // The rows mix seconds and milliseconds, which convert to tv::duration without a cast. A
  // duration type too coarse for milliseconds would not compile here.
  struct {
    tv::duration d;
    const char* want;
  } cases[] = {
      {0s, "0 s"},    {milliseconds(59900), "59 s"}, {60s, "1 min"}, {3599s, "59 min"}, {3600s, "1 h"}, {7199s, "1 h"},
      {7200s, "2 h"}, {milliseconds(999), "0 s"},
  };
  // The number printed on a failure counts in the unit of tv::duration, which need not be seconds.
  for (auto& c : cases) EXPECT_EQ(tv::engine::ageText(c.d), c.want) << c.d.count();
}

// The label calls a cloud picture the current print object unless job and title contradict each
// other. Benchy matches benchy_v2 and 3dbenchy matches 3DBenchy_PLA, so the longer text may be on
// either side, while Benchy against Boat gives the label for the last cloud job. An empty job or
// title is no contradiction. The umlaut row needs lower case beyond ASCII, and the HA row shows
// that a picture from there keeps its label in spite of a different title.
TEST(EngineView, CoverLabelComparesJobAndTitleInLowerCase) {
  struct {
    const char* via;
    const char* job;
    const char* title;
    const char* want;
  } cases[] = {
      {"Cloud", "Benchy", "benchy_v2", "Druckobjekt (Cloud)"},
      {"Cloud", "3DBenchy_PLA", "3dbenchy", "Druckobjekt (Cloud)"},
      {"Cloud", "Benchy", "Boat", "Letzter Cloud-Auftrag"},
      {"Cloud", "", "Boat", "Druckobjekt (Cloud)"},
      {"Cloud", "Benchy", "", "Druckobjekt (Cloud)"},
      {"Cloud", "ÄRGER-Halter", "ärger-halter", "Druckobjekt (Cloud)"},
      {"HA", "Benchy", "Boat", "Druckobjekt (HA)"},
  };
  for (auto& c : cases) {
    // The fields are set by hand on an engine that was not started, so the label is judged from
    // the road, the title and the job alone, with no timeline involved.
    tvt::rig r;
    // The text is wrapped in a std::string because comparing two const char pointers would compare
    // addresses. A value other than HA counts as cloud.
    r.e.covVia = std::string(c.via) == "HA" ? tv::road::ha : tv::road::cloud;
    r.e.covTitle = c.title;
    r.e.st["job"] = c.job;
    EXPECT_EQ(r.e.coverLabel(), c.want) << c.job << " / " << c.title;
  }
}

// The rows fix the order in which a road is chosen for display. A fixed choice of ha or cloud wins
// over a different source or a running worker. With automatic, the source that delivers comes
// first, then the running workers with the cloud ahead of Home Assistant, then the road whose
// failure is worth showing, and last the home network. So with both workers running and no source
// the answer is Bambu-Cloud, but with ha as source it is Home Assistant.
TEST(EngineView, StatusStateByMode) {
  struct {
    tv::connChoice conn;
    tv::road src;
    // The first two flags become worker pointers in the engine, the other two are copied as they
    // are: hsStop marks Home Assistant as given up, clAuthBad the cloud sign-in as refused.
    bool hsRuns, clRuns, hsStop, clAuthBad;
    const char* want;
  } cases[] = {
      {tv::connChoice::home, tv::road::none, false, false, false, false, "Heimnetz"},
      {tv::connChoice::automatic, tv::road::none, false, false, false, false, "Heimnetz"},
      {tv::connChoice::ha, tv::road::none, false, false, false, false, "Home Assistant"},
      {tv::connChoice::cloud, tv::road::none, false, false, false, false, "Bambu-Cloud"},
      {tv::connChoice::automatic, tv::road::none, false, false, true, false, "Home Assistant"},
      {tv::connChoice::automatic, tv::road::none, false, false, false, true, "Bambu-Cloud"},
      {tv::connChoice::automatic, tv::road::none, true, true, false, false, "Bambu-Cloud"},
      {tv::connChoice::automatic, tv::road::ha, true, true, false, false, "Home Assistant"},
      {tv::connChoice::automatic, tv::road::cloud, true, false, false, false, "Bambu-Cloud"},
      {tv::connChoice::cloud, tv::road::none, true, false, false, false, "Bambu-Cloud"},
      {tv::connChoice::ha, tv::road::cloud, false, false, false, false, "Home Assistant"},
  };
  for (auto& c : cases) {
    tvt::rig r;
    r.s.cur().conn = c.conn;
    // The token is filled in for each row, so the table says nothing about the choice without a
    // cloud account.
    r.s.token = "t";
    r.e.src = c.src;
    // What counts here is that the pointer is set. The worker is made directly and gets no body,
    // so no connection has to be simulated for it.
    if (c.hsRuns) r.e.wHs = std::make_shared<tv::worker>();
    if (c.clRuns) r.e.wCl = std::make_shared<tv::worker>();
    r.e.hsStop = c.hsStop;
    r.e.clAuthBad = c.clAuthBad;
    // The three links get three different states on purpose. The state in the answer then proves
    // which link it was read from: connecting can only be the home network, connected Home
    // Assistant and running the cloud. With equal states a right label beside the wrong link would
    // pass.
    r.e.iMq = tv::linkState::connecting, r.e.iHs = tv::linkState::connected, r.e.iCl = tv::linkState::running;
    auto got = r.e.statusEff();
    EXPECT_EQ(got.label, c.want) << "conn " << int(c.conn) << " src " << int(c.src);
    const std::string want = c.want;
    // The expected state and road are derived from the wanted label, so a row cannot contradict
    // itself. A label that is neither of the two named here is taken as the cloud.
    EXPECT_EQ(got.state, want == "Heimnetz"         ? tv::linkState::connecting
                         : want == "Home Assistant" ? tv::linkState::connected
                                                    : tv::linkState::running);
    EXPECT_EQ(got.via, want == "Heimnetz" ? tv::road::home : want == "Home Assistant" ? tv::road::ha : tv::road::cloud);
    // The pointers are cleared before the rig goes out of scope, so its teardown does not meet
    // workers that were never given anything to run.
    r.e.wHs = r.e.wCl = nullptr;
  }
}

}  // namespace
