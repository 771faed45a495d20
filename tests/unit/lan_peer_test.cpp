// The light command and the connection test against a real mosquitto, a scripted broker and the frame
// stream, all on the printer's fixed ports.
#include <gtest/gtest.h>

#include "app/workers.h"
#include "events.h"
#include "peers.h"
#include "printer/lan.h"

using namespace tv;
using tvt::json;

namespace {

const char* const report = R"({"print":{"gcode_state":"RUNNING","mc_percent":42}})";

struct LanPeer : tvt::peerTest {
  void SetUp() override {
    tvt::peerTest::SetUp();
    if (!HasFatalFailure()) peers.lease();
  }
  // mosquitto on 8883 with "bblp" and the given password.
  int broker(const char* pw = tvt::accessCode) {
    return peers.need({{"cmd", "mosq"}, {"port", 8883}, {"code", pw}})["id"];
  }
  int scripted(json opts) {
    opts["cmd"] = "tls";
    opts["mode"] = "mqtt";
    opts["port"] = 8883;
    return peers.need(opts)["id"];
  }
  int camera(json frames) {
    return peers.need(
        {{"cmd", "tls"}, {"mode", "cam"}, {"port", 6000}, {"code", tvt::accessCode}, {"frames", frames}})["id"];
  }
  static std::vector<std::string> light(const char* pw) {
    auto log = tvt::run("light", [pw](std::stop_token ctx, out o) {
      runLightLan(ctx, o, lanLightCfg{"127.0.0.1", pw, "ABC123", "on"});
    });
    EXPECT_TRUE(log.untilEnd());
    return log.lines();
  }
  static std::string probe(probeCfg cfg) {
    auto log = tvt::run("probe", [cfg](std::stop_token ctx, out o) { runProbe(ctx, o, cfg); });
    EXPECT_TRUE(log.untilEnd(40s));
    auto l = log.lines();
    return l.size() == 1 ? l[0] : log.dump();
  }
  static probeCfg cfg(const char* type, const char* serial = "ABC123", const char* pw = tvt::accessCode) {
    probeCfg c;
    c.ip = "127.0.0.1";
    c.code = pw;
    c.serial = serial;
    c.camType = camKindOf(type).value();
    return c;
  }
};
using LightPeer = LanPeer;
using ProbePeer = LanPeer;

}  // namespace

TEST_F(LightPeer, CommandReachesTheBroker) {
  int b = broker();
  int sub = peers.need({{"cmd", "client"}, {"mosq", b}, {"subscribe", {"device/ABC123/request"}}})["id"];
  auto t0 = clock::now();
  EXPECT_EQ(light(tvt::accessCode), std::vector<std::string>{"LIGHT|on"});
  EXPECT_GE(clock::now() - t0, 300ms);
  json got;
  for (int i = 0; i < 100 && got.empty(); i++) {
    got = peers.log(sub)["received"];
    if (got.empty()) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["topic"], "device/ABC123/request");
  EXPECT_EQ(got[0]["payload"], lightPayload("on"));
}

TEST_F(LightPeer, RefusedLoginSendsNoCommand) {
  int id = scripted({{"connack", 5}});
  EXPECT_EQ(light(tvt::accessCode), std::vector<std::string>{"ERR|Licht: MQTT-Login abgelehnt - Access Code pruefen"});
  json conns = peers.log(id)["conns"];
  ASSERT_EQ(conns.size(), 1u);
  ASSERT_EQ(conns[0]["packets"].size(), 1u);  // the CONNECT only
  EXPECT_EQ(conns[0]["packets"][0]["typ"], 0x10);
}

TEST_F(LightPeer, NoBroker) {
  EXPECT_EQ(light(tvt::accessCode),
            std::vector<std::string>{"ERR|Licht: Verbindung zu 127.0.0.1:8883 abgelehnt (Dienst am Drucker aus?)"});
}

TEST(Probe, FrameSizeInKilobytes) {
  EXPECT_EQ(probeFrameVerdict(35000), "ok:Bild empfangen (34 KB)");
  EXPECT_EQ(probeFrameVerdict(35400), "ok:Bild empfangen (35 KB)");
  EXPECT_EQ(probeFrameVerdict(100), "ok:Bild empfangen (0 KB)");
}

TEST(Probe, MissingAccessCodeTestsNothing) {
  auto log = tvt::run("probe", [](std::stop_token ctx, out o) { runProbe(ctx, o, probeCfg{"127.0.0.1", "", "ABC"}); });
  ASSERT_TRUE(log.untilEnd());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERR|Access Code fehlt (Einstellungen)"});
}

TEST_F(ProbePeer, BothServicesAnswer) {
  camera(json::array({{{"jpeg", 35000}}}));
  int b = broker();
  peers.need({{"cmd", "client"}, {"mosq", b}, {"serial", "ABC123"}, {"answer", {report}}});
  EXPECT_EQ(probe(cfg("auto")), "PROBE|ok:Bild empfangen (34 KB)|ok:Status empfangen");
}

TEST_F(ProbePeer, VideoPrinterAndRefusedLogin) {
  peers.need({{"cmd", "tcp"}, {"mode", "silent"}, {"port", 322}});
  broker("other-code");
  auto c = cfg("auto");
  c.ffmpeg = "C:\\Tools\\ffmpeg.exe";
  EXPECT_EQ(probe(c),
            "PROBE|ok:Videostream-Drucker (Port 322) erkannt - Bild über ffmpeg|"
            "err:Login abgelehnt (Code 5) - Access Code pruefen");
  EXPECT_EQ(probe(cfg("rtsp")),
            "PROBE|warn:Videostream-Drucker (Port 322) erkannt - für das Bild ffmpeg.exe angeben|"
            "err:Login abgelehnt (Code 5) - Access Code pruefen");
}

TEST_F(ProbePeer, RefusedSubscriptionAndNoStream) {
  scripted({{"suback", 0x80}});
  EXPECT_EQ(probe(cfg("jpeg")),
            "PROBE|err:Verbindung zu 127.0.0.1:6000 abgelehnt (Dienst am Drucker aus?)|"
            "err:Abo abgelehnt - Seriennummer pruefen");
}

TEST_F(ProbePeer, NoJpegAndNoStatus) {
  camera(json::array({{{"raw", 3000}}}));
  scripted({});  // accepts login and subscription, never publishes
  auto t0 = clock::now();
  EXPECT_EQ(probe(cfg("jpeg")),
            "PROBE|warn:Daten empfangen, aber kein JPEG|"
            "warn:Angemeldet, aber kein Status in 8 s (Seriennummer? Bei H2/X1: LAN Only + "
            "Developer Mode)");
  EXPECT_GE(clock::now() - t0, 8s);
  // Without a serial number the picture is still tested.
  EXPECT_EQ(probe(cfg("jpeg", "")), "PROBE|warn:Daten empfangen, aber kein JPEG|err:Seriennummer fehlt");
}

TEST_F(ProbePeer, SilentCameraAndAnOddBroker) {
  camera(json::array());          // takes the login, sends no frame
  scripted({{"first", "d000"}});  // answers the login with a PINGRESP
  auto t0 = clock::now();
  EXPECT_EQ(probe(cfg("jpeg")),
            "PROBE|warn:Verbunden, aber kein Bild in 8 s (Kamera aus? Access Code?)|"
            "err:Unerwartete Antwort");
  EXPECT_GE(clock::now() - t0, 8s);
}
