// The cover worker, and the status link to the cloud broker, against the simulated cloud.
#include <gtest/gtest.h>

#include "app/workers.h"
#include "cloud/cover.h"
#include "events.h"
#include "printer/mqtt.h"
#include "unit/cloudpeer.h"

using namespace tv;

namespace {

struct CoverPeer : tvt::cloudTest {
  tvt::eventLog cover(coverCfg c) {
    tvt::eventLog l = tvt::run("cover", [c](std::stop_token ctx, out o) { runCover(ctx, o, c); });
    EXPECT_TRUE(l.untilEnd(std::chrono::seconds(40))) << l.dump();
    return l;
  }
  coverCfg cloudOnly(const std::string& tok, const std::string& serial) {
    coverCfg c;
    c.token = tok, c.serial = serial, c.region = "Global";
    return c;
  }
};

}  // namespace

TEST(Cover, NothingConfigured) {
  coverCfg c;
  c.serial = "01S00C000000001";
  c.entity = "image.x1c_cover_image";  // an entity without Home Assistant's address and token
  tvt::eventLog l = tvt::run("cover", [c](std::stop_token ctx, out o) { runCover(ctx, o, c); });
  ASSERT_TRUE(l.untilEnd());
  EXPECT_EQ(l.lines(),
            std::vector<std::string>{"NOCOVER|weder Home-Assistant-Titelbild noch Bambu-Konto eingerichtet"});
}

TEST_F(CoverPeer, LastTaskOfTheCloud) {
  const std::string anna = token("anna@example.com");
  int n = mark();
  tvt::eventLog l = cover(cloudOnly(anna, "01S00C000000001"));
  ASSERT_EQ(l.lines(), std::vector<std::string>{"COVER|Cloud|Benchy"}) << l.dump();
  ASSERT_TRUE(l.ev[0].img);
  EXPECT_GT(l.ev[0].img->size(), 1000u);
  EXPECT_EQ(std::string(l.ev[0].img->begin(), l.ev[0].img->begin() + 4), "\x89PNG");
  json sent = requests(n);
  auto task = std::find_if(sent.begin(), sent.end(), [&](const json& e) {
    return e["path"] == "/v1/user-service/my/tasks" && e["headers"].value("authorization", "") == "Bearer " + anna;
  });
  ASSERT_NE(task, sent.end());
  EXPECT_EQ((*task)["query"], json({{"deviceId", "01S00C000000001"}, {"limit", "1"}}));
  // The picture's own server gets nothing of the account.
  auto pic =
      std::find_if(sent.begin(), sent.end(), [](const json& e) { return e["path"] == "/covers/01S00C000000001.png"; });
  ASSERT_NE(pic, sent.end());
  EXPECT_EQ((*pic)["headers"].value("user-agent", ""), "Tarvolin");
  for (const char* h : {"authorization", "cookie", "x-bbl-client-name"})
    EXPECT_FALSE((*pic)["headers"].contains(h)) << h;

  // The account's newest task ran on another printer.
  EXPECT_EQ(cover(cloudOnly(anna, "01P00A000000002")).lines(),
            std::vector<std::string>{"NOCOVER|Cloud: kein Auftrag mit Bild"});
}

TEST_F(CoverPeer, RefusedOrBlocked) {
  EXPECT_EQ(cover(cloudOnly(info["expired"], "01S00C000000001")).lines(),
            std::vector<std::string>{"ERR|Cloud: Anmeldung abgelaufen"});
  EXPECT_EQ(cover(cloudOnly(info["blocked"], "01S00C000000001")).lines(),
            std::vector<std::string>{"ERR|Cloud: vom Bambu-Schutz geblockt"});
}

// The "cloud" status worker against the cloud broker: full verification of the broker's name, the
// account's user name and token as login; a refused login ends the worker with the sign-in line.
TEST_F(CoverPeer, CloudBrokerLink) {
  auto link = [&](const std::string& host, const std::string& user, const std::string& pw) {
    mqttCfg c;
    c.host = host, c.port = 8883, c.verify = true, c.user = user, c.pw = pw, c.serial = "01S00C000000001";
    c.cloud = true;
    return tvt::run("cloud", [c](std::stop_token ctx, out o) { runMqtt(ctx, o, c); });
  };
  for (const char* host : {"us.mqtt.bambulab.com", "cn.mqtt.bambulab.com"}) {
    tvt::eventLog l = link(host, "u_1001", token("anna@example.com"));
    EXPECT_TRUE(l.untilLine("STATE|connected")) << host << ": " << l.dump();
    stop(l.w);
    EXPECT_TRUE(l.untilEnd());
  }
  tvt::eventLog refused = link("us.mqtt.bambulab.com", "u_1099", info["expired"]);
  ASSERT_TRUE(refused.untilEnd());
  EXPECT_EQ(refused.lines(),
            (std::vector<std::string>{"STATE|connecting",
                                      "ERR|AUTH|Bambu-Anmeldung abgelaufen oder ungültig - bitte neu anmelden"}));
}
