// The status worker against a real mosquitto and against a scripted broker for the answers mosquitto
// never gives (refused subscription, odd first packets, oversized lengths).
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "events.h"
#include "peers.h"
#include "printer/mqtt.h"

using namespace tv;
using tvt::json;

namespace {

const char* const running = R"({"print":{"gcode_state":"RUNNING","mc_percent":42}})";
// The printer's answer to the full-status request: the job state together with the AMS units.
const char* const runningFull = R"({"print":{"gcode_state":"RUNNING","mc_percent":42,"ams":{"ams":[]}}})";
const std::string runningLine = "STATUS|st=RUNNING|pct=42|rem=|";

struct MqttPeer : tvt::peerTest {
  int mosqId = 0;
  int broker(const char* pw = tvt::accessCode) {
    json a = peers.need({{"cmd", "mosq"}, {"code", pw}});
    mosqId = a.value("id", 0);
    return a.value("port", 0);
  }
  // A scripted broker on a port of its own.
  std::pair<int, int> scripted(json opts) {
    opts["cmd"] = "tls";
    opts["mode"] = "mqtt";
    json a = peers.need(opts);
    return {a.value("id", 0), a.value("port", 0)};
  }
  // A client of the broker that answers the full-status request with the given reports.
  int responder(std::vector<std::string> answers) {
    return peers.need({{"cmd", "client"}, {"mosq", mosqId}, {"serial", "ABC123"}, {"answer", answers}})["id"];
  }
  static mqttCfg cfg(int port, const char* pw = tvt::accessCode) {
    mqttCfg c;
    c.host = "127.0.0.1";
    c.port = port;
    c.user = "bblp";
    c.pw = pw;
    c.serial = "ABC123";
    return c;
  }
  static tvt::eventLog start(mqttCfg c) {
    return tvt::run(c.cloud ? "cloud" : "mq", [c](std::stop_token ctx, out o) { runMqtt(ctx, o, c); });
  }
  static std::string firstErr(tvt::eventLog& log) {
    if (!log.untilLine("ERR|")) return "no ERR line: " + log.dump();
    return log.ev[log.seen - 1].line;
  }
  static void end(tvt::eventLog& log) {
    stop(log.w);
    EXPECT_TRUE(log.untilEnd(3s));
  }
};

std::vector<std::string> statusLines(const tvt::eventLog& log) {
  std::vector<std::string> s;
  for (auto& l : log.lines())
    if (l.rfind("STATUS|", 0) == 0) s.push_back(l);
  return s;
}

}  // namespace

TEST(Mqtt, MissingSerialEndsAtOnce) {
  mqttCfg c;
  c.host = "127.0.0.1";
  auto log = tvt::run("mq", [c](std::stop_token ctx, out o) { runMqtt(ctx, o, c); });
  ASSERT_TRUE(log.untilEnd());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"ERR|Seriennummer fehlt (Einstellungen)"});
}

TEST_F(MqttPeer, ReportsBecomeStatusLines) {
  int port = broker();
  int resp = responder({running});
  auto log = start(cfg(port));
  ASSERT_TRUE(log.untilLine("STATUS|")) << log.dump();
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << log.dump();
  EXPECT_EQ(lines[0], "STATE|connecting");
  EXPECT_EQ(lines[1], "STATE|connected");
  EXPECT_EQ(lines[2].substr(0, runningLine.size()), runningLine);

  // A partial report changes one value; a repeat and a report without "print" post nothing.
  for (const char* r : {R"({"print":{"mc_percent":43}})", R"({"print":{"mc_percent":43}})", R"({"info":{"x":1}})",
                        "not json", R"({"print":{"mc_percent":44}})"})
    peers.need({{"cmd", "publish"}, {"client", resp}, {"topic", "device/ABC123/report"}, {"payload", r}});
  ASSERT_TRUE(log.untilLine("STATUS|st=RUNNING|pct=44|")) << log.dump();
  auto st = statusLines(log);
  ASSERT_EQ(st.size(), 3u) << log.dump();
  EXPECT_EQ(st[1].substr(0, 26), "STATUS|st=RUNNING|pct=43|r");
  EXPECT_EQ(log.count("ERR"), 0);

  // One full-status request, on the request topic.
  json req = peers.log(resp)["received"];
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0]["topic"], "device/ABC123/request");
  EXPECT_EQ(req[0]["payload"], std::string(pushallPayload));
  end(log);
}

// The cloud broker carries all of an account's printers on one connection: each printer's lines are
// tagged with its serial, the connection's own lines are not, and each printer is asked for its status.
TEST_F(MqttPeer, OneConnectionForSeveralPrinters) {
  int port = broker();
  int first = responder({running});
  int second = peers.need({{"cmd", "client"},
                           {"mosq", mosqId},
                           {"serial", "DEF456"},
                           {"answer", {R"({"print":{"gcode_state":"PAUSE","mc_percent":7}})"}}})["id"];
  mqttCfg c = cfg(port);
  c.serial.clear();
  c.serials = {"ABC123", "DEF456"};
  auto log = start(c);
  // The two printers answer in either order.
  ASSERT_TRUE(log.until([&](const event&) {
    return log.count("FOR|ABC123|STATUS|") > 0 && log.count("FOR|DEF456|STATUS|") > 0;
  })) << log.dump();
  auto lines = log.lines();
  EXPECT_EQ(lines[0], "STATE|connecting");
  EXPECT_EQ(lines[1], "STATE|connected");
  int tagged = 0;
  for (auto& l : lines) {
    if (!l.starts_with("FOR|")) continue;
    tagged++;
    if (l.starts_with("FOR|ABC123|")) EXPECT_EQ(l.substr(11, runningLine.size()), runningLine);
    else EXPECT_EQ(l.substr(0, 35), "FOR|DEF456|STATUS|st=PAUSE|pct=7|re") << l;
  }
  EXPECT_EQ(tagged, 2) << log.dump();
  // A report of a printer on the connection changes only that printer's line.
  peers.need({{"cmd", "publish"},
              {"client", second},
              {"topic", "device/DEF456/report"},
              {"payload", R"({"print":{"mc_percent":8}})"}});
  ASSERT_TRUE(log.untilLine("FOR|DEF456|STATUS|st=PAUSE|pct=8|")) << log.dump();
  EXPECT_EQ(log.count("FOR|ABC123|"), 1);
  for (int id : {first, second}) {
    json req = peers.log(id)["received"];
    ASSERT_EQ(req.size(), 1u) << req.dump();
    EXPECT_EQ(req[0]["payload"], std::string(pushallPayload));
  }
  EXPECT_EQ(log.count("ERR"), 0);
  end(log);
}

TEST_F(MqttPeer, RefusedAccessCode) {
  int port = broker("the-right-code");
  {
    auto log = start(cfg(port));
    EXPECT_EQ(firstErr(log), "ERR|MQTT-Login abgelehnt - Access Code pruefen");
    end(log);
  }
  // The cloud broker: one line, and the worker ends for good.
  mqttCfg c = cfg(port);
  c.cloud = true;
  auto log = start(c);
  ASSERT_TRUE(log.untilEnd(10s)) << log.dump();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"STATE|connecting",
                                      "ERR|AUTH|Bambu-Anmeldung abgelaufen oder ungültig - bitte neu anmelden"}));
}

TEST_F(MqttPeer, BrokerStoppedAndStartedAgain) {
  int port = broker();
  responder({runningFull});
  auto log = start(cfg(port));
  ASSERT_TRUE(log.untilLine("STATUS|")) << log.dump();

  peers.need({{"cmd", "stop"}, {"id", mosqId}});
  EXPECT_EQ(firstErr(log), "ERR|Verbindung geschlossen");
  auto down = clock::now();
  peers.need({{"cmd", "start"}, {"id", mosqId}});
  // Watching the request topic before the worker can come back, so that a second request would be seen.
  int watcher = peers.need({{"cmd", "client"}, {"mosq", mosqId}, {"subscribe", {"device/ABC123/request"}}})["id"];
  // Reports had come in, so the first pause is 5 s.
  ASSERT_TRUE(log.untilLine("STATE|connecting", 10s)) << log.dump();
  auto waited = clock::now() - down;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 7s);
  ASSERT_TRUE(log.untilLine("STATE|connected", 10s)) << log.dump();

  // Within 300 s no second full-status request; the merged state stays, and the first line on the new
  // connection is posted although it equals the last one before.
  int pub = peers.need({{"cmd", "client"}, {"mosq", mosqId}})["id"];
  peers.need({{"cmd", "publish"}, {"client", pub}, {"topic", "device/ABC123/report"}, {"payload", R"({"print":{}})"}});
  ASSERT_TRUE(log.untilLine("STATUS|")) << log.dump();
  auto st = statusLines(log);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0], st[1]);
  EXPECT_EQ(peers.log(watcher)["received"].size(), 0u);
  end(log);
}

TEST_F(MqttPeer, SilenceEndsTheConnection) {
  int port = broker();
  mqttCfg c = cfg(port);
  c.silenceTimeout = 1s;
  auto log = start(c);
  ASSERT_TRUE(log.untilLine("STATE|connected")) << log.dump();
  auto t0 = clock::now();
  EXPECT_EQ(firstErr(log), "ERR|Keine Daten mehr vom Drucker");
  EXPECT_GE(clock::now() - t0, 900ms);
  EXPECT_LT(clock::now() - t0, 3s);
  end(log);
}

TEST_F(MqttPeer, PingsKeepAQuietConnectionOpen) {
  // mosquitto answers every ping, so the connection outlives the silence limit many times over.
  int port = broker();
  mqttCfg c = cfg(port);
  c.pingEvery = 150ms;
  c.silenceTimeout = 600ms;
  auto log = start(c);
  ASSERT_TRUE(log.untilLine("STATE|connected")) << log.dump();
  EXPECT_FALSE(log.untilLine("ERR|", 2500ms)) << log.dump();
  end(log);

  // A broker that does not answer them: the pings go out, and silence still ends the connection.
  auto [id, sport] = scripted({{"pingresp", false}});
  auto log2 = start([&] {
    mqttCfg k = cfg(sport);
    k.pingEvery = 150ms;
    k.silenceTimeout = 600ms;
    return k;
  }());
  EXPECT_EQ(firstErr(log2), "ERR|Keine Daten mehr vom Drucker");
  end(log2);
  int pings = 0;
  json packets = peers.log(id)["conns"][0]["packets"];
  for (auto& p : packets) pings += p["typ"] == 0xC0;
  EXPECT_GE(pings, 2);
}

TEST_F(MqttPeer, ScriptedBrokerAnswers) {
  struct {
    json opts;
    std::string err;
  } cases[] = {
      {{{"connack", 3}}, "ERR|MQTT-Login abgelehnt (Code 3)"},
      {{{"connack", 4}}, "ERR|MQTT-Login abgelehnt - Access Code pruefen"},
      {{{"first", "d000"}}, "ERR|Unerwartete Antwort auf MQTT-Login"},
      {{{"first", "200100"}}, "ERR|Unerwartete Antwort auf MQTT-Login"},
      {{{"closeAtConnect", true}}, "ERR|Keine Antwort auf MQTT-Login"},
      {{{"suback", 0x80}}, "ERR|Abo abgelehnt - Seriennummer pruefen"},
      {{{"raw", {"30ffffff7f"}}}, "ERR|Verbindung vom Drucker geschlossen"},  // above the 16 MiB limit
      {{{"resetAfterSubscribe", true}}, "ERR|Verbindung vom Drucker geschlossen"},
      {{{"closeAfterPublish", true}}, "ERR|Verbindung geschlossen"},
      {{{"raw", {"300a0000"}}, {"closeAfterPublish", true}}, "ERR|Verbindung geschlossen"},  // in a packet
  };
  for (auto& k : cases) {
#ifdef _WIN32
    // Wine completes the pending read with an orderly end when the peer resets the connection.
    if (k.opts.contains("resetAfterSubscribe")) continue;
#endif
    auto [id, port] = scripted(k.opts);
    auto log = start(cfg(port));
    EXPECT_EQ(firstErr(log), k.err) << k.opts.dump();
    end(log);
  }
}

TEST_F(MqttPeer, WhatTheClientSendsAndReads) {
  std::string deep = R"({"print":{"gcode_state":)" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  auto [id, port] = scripted({{"publish",
                               {{{"payload", deep}},
                                {{"payload", "{\"print\":"}},
                                {{"payload", running}, {"qos", 1}}}}});  // QoS 1: the identifier is skipped
  auto log = start(cfg(port));
  ASSERT_TRUE(log.untilLine("STATUS|")) << log.dump();
  EXPECT_EQ(statusLines(log)[0].substr(0, runningLine.size()), runningLine);
  end(log);
  EXPECT_EQ(log.count("ERR"), 0) << log.dump();

  // CONNECT, SUBSCRIBE, the full-status request; no acknowledgement of the QoS 1 report.
  json packets = peers.log(id)["conns"][0]["packets"];
  std::vector<int> types;
  for (auto& p : packets) types.push_back(p["typ"]);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), (std::vector<int>{0x10, 0x80, 0x30}));
  for (size_t i = 3; i < types.size(); i++) EXPECT_EQ(types[i], 0xC0);  // only pings may follow
  auto hex = [](const bytes& b, size_t skip) {
    std::string h;
    static const char* d = "0123456789abcdef";
    for (size_t i = skip; i < b.size(); i++) h += {d[b[i] >> 4], d[b[i] & 15]};
    return h;
  };
  EXPECT_EQ(packets[1]["flags"], 2);
  EXPECT_EQ(packets[1]["body"], hex(mqttSubscribePkt("device/ABC123/report"), 2));
  EXPECT_EQ(packets[2]["body"], hex(mqttPublishPkt("device/ABC123/request", pushallPayload), 2));
}

TEST_F(MqttPeer, PausesGrowBetweenRefusedAttempts) {
  auto [id, port] = scripted({{"connack", 5}});
  auto log = start(cfg(port));
  std::vector<moment> attempts;
  ASSERT_TRUE(log.until(
      [&](const event& e) {
        if (e.line == "STATE|connecting") attempts.push_back(clock::now());
        return attempts.size() == 3;
      },
      25s))
      << log.dump();
  end(log);
  EXPECT_NEAR(std::chrono::duration<double>(attempts[1] - attempts[0]).count(), 5.0, 1.0);
  EXPECT_NEAR(std::chrono::duration<double>(attempts[2] - attempts[1]).count(), 10.0, 1.0);
  EXPECT_EQ(log.count("ERR|MQTT-Login abgelehnt - Access Code pruefen"), 2);
}

// The pauses between attempts, seen through the worker's pause hook instead of waited out. Each broker
// ends every connection once the full-status request arrives.
TEST_F(MqttPeer, PausesGrowUntilAReportArrives) {
  struct {
    const char* what;
    json opts;
    std::vector<duration> pauses;
  } cases[] = {
      {"refused login", {{"connack", 5}}, {5s, 10s, 20s, 40s, 60s, 60s}},
      {"report without print",
       {{"publish", {{{"payload", R"({"info":{"x":1}})"}}}}, {"closeAfterPublish", true}},
       {5s, 10s, 20s}},
      {"status report", {{"publish", {{{"payload", running}}}}, {"closeAfterPublish", true}}, {5s, 5s, 5s}},
  };
  for (auto& k : cases) {
    auto [id, port] = scripted(k.opts);
    auto seen = std::make_shared<std::vector<duration>>();
    mqttCfg c = cfg(port);
    size_t want = k.pauses.size();
    c.pause = [seen, want](std::stop_token, duration d) {
      seen->push_back(d);
      return seen->size() < want;  // then the worker ends
    };
    auto log = start(c);
    ASSERT_TRUE(log.untilEnd()) << k.what << "\n" << log.dump();
    EXPECT_EQ(*seen, k.pauses) << k.what;
    if (k.opts.contains("publish")) {
      // A report that is not the full status never counts as its answer: every connection asks again.
      json conns = peers.log(id)["conns"];
      ASSERT_EQ(conns.size(), want) << k.what;
      for (auto& conn : conns) {
        int requests = 0;
        for (auto& p : conn["packets"]) requests += p["typ"] == 0x30;
        EXPECT_EQ(requests, 1) << k.what;
      }
    }
  }
}

// A fault inside the stream loop ends this worker with its internal-fault line, not the program.
TEST_F(MqttPeer, FaultInTheStreamEndsOnlyTheWorker) {
  auto [id, port] = scripted({{"publish", {{{"payload", running}}}}});
  mqttCfg c = cfg(port);
  c.inspect = [](const mqttPkt& p) {
    if (p.typ == 0x30) throw std::runtime_error("kaputt");
  };
  auto log = start(c);
  ASSERT_TRUE(log.untilEnd()) << log.dump();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"STATE|connecting", "STATE|connected", "ERR|interner Fehler: kaputt"}));
}
