// Each kind of worker reaches its own body with the fields it needs.
#include <gtest/gtest.h>

#include "app/workers.h"
#include "events.h"

using namespace tv;

namespace {

std::string firstLine(const std::string& kind, const workerArgs& a) {
  tv::drainEvents();
  tvt::eventLog l{startWired(kind, a)};
  EXPECT_TRUE(l.until([](const event& e) { return !e.end && e.line.rfind("STATE|", 0) != 0; })) << kind;
  stop(l.w);
  auto lines = l.lines();
  for (auto& s : lines)
    if (s.rfind("STATE|", 0) != 0) return s;
  return "";
}

}  // namespace

TEST(Wiring, KindsReachTheirBodies) {
  mqttCfg mq;
  mq.serial = "01S00C000000001";
  mq.host = "127.0.0.1";
  mq.port = 1;  // nothing listens there
  const struct {
    const char* kind;
    workerArgs a;
    std::string line;
  } cases[] = {
      {"mq", mqttCfg{}, "ERR|Seriennummer fehlt (Einstellungen)"},
      {"mq", mq, "ERR|Verbindung zu 127.0.0.1:1 abgelehnt (Dienst am Drucker aus?)"},
      {"cloud", mqttCfg{}, "ERR|Seriennummer fehlt (Einstellungen)"},
      {"cam", camCfg{}, "ERR|IP-Adresse fehlt (Einstellungen)"},
      {"light", lanLightCfg{"", "", "", "on"}, "ERR|Seriennummer fehlt"},
      {"light", haLightCfg{{}, "", "on"}, "ERR|Licht: Home Assistant nicht vollständig eingerichtet"},
      {"hs", haStatusCfg{}, "ERR|STOP|Home Assistant nicht eingerichtet"},
      {"ha", haCamCfg{}, "ERR|STOP|Home Assistant nicht vollständig eingerichtet"},
      {"halist", haListCfg{}, "ERR|Adresse und Token von Home Assistant eintragen"},
      {"cover", coverCfg{}, "NOCOVER|weder Home-Assistant-Titelbild noch Bambu-Konto eingerichtet"},
      {"probe", probeCfg{}, "ERR|Access Code fehlt (Einstellungen)"},
      {"account", accCfg{"token"}, "ERR|Token ist leer"},
  };
  for (auto& c : cases) EXPECT_EQ(firstLine(c.kind, c.a), c.line) << c.kind;
}
