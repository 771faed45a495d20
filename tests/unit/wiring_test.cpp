// Each kind of worker reaches its own body with the fields it needs.
#include <gtest/gtest.h>

#include "engine/engine.h"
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
  workerArgs bare;
  workerArgs mq;
  mq.p.serial = "01S00C000000001";
  mq.host = "127.0.0.1";
  mq.port = 1;  // nothing listens there
  workerArgs lightLan;
  lightLan.lan = true;
  lightLan.mode = "on";
  workerArgs lightHa = lightLan;
  lightHa.lan = false;
  struct {
    const char* kind;
    const workerArgs& a;
    std::string line;
  } cases[] = {
      {"mq", bare, "ERR|Seriennummer fehlt (Einstellungen)"},
      {"mq", mq, "ERR|Verbindung zu 127.0.0.1:1 abgelehnt (Dienst am Drucker aus?)"},
      {"cloud", bare, "ERR|Seriennummer fehlt (Einstellungen)"},
      {"cam", bare, "ERR|IP-Adresse fehlt (Einstellungen)"},
      {"light", lightLan, "ERR|Seriennummer fehlt"},
      {"light", lightHa, "ERR|Licht: Home Assistant nicht vollständig eingerichtet"},
      {"hs", bare, "ERR|STOP|Home Assistant nicht eingerichtet"},
      {"ha", bare, "ERR|STOP|Home Assistant nicht vollständig eingerichtet"},
      {"halist", bare, "ERR|Adresse und Token von Home Assistant eintragen"},
      {"cover", bare, "NOCOVER|weder Home-Assistant-Titelbild noch Bambu-Konto eingerichtet"},
  };
  for (auto& c : cases) EXPECT_EQ(firstLine(c.kind, c.a), c.line) << c.kind;
}
