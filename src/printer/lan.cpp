/*
 * Talks MQTT over TLS to a printer for one short exchange, either switching the light or testing
 * login and status. Both paths log in first and go on only after a CONNACK with return code 0.
 * Cancelling closes the connection, which makes a pending read or write fail. Outcomes are text
 * whose prefix tells the result.
 */
#include "printer/lan.h"

#include "printer/mqtt.h"
#include "core/tls.h"

namespace tv {

std::string lightPayload(std::string_view mode) {
  // The mode goes into the JSON unescaped, so it must not contain quotes or backslashes.
  return R"({"system":{"sequence_id":"0","command":"ledctrl","led_node":"chamber_light","led_mode":")" +
         std::string(mode) + R"(","led_on_time":500,"led_off_time":500,"loop_times":0,"interval_time":0}})";
}

std::string lightSend(std::stop_token ctx, conn& c, std::string_view code, std::string_view serial,
                      std::string_view mode) {
  const std::string refused = "ERR|" + clean("Licht: MQTT-Login abgelehnt - Access Code pruefen");
  // One absolute deadline covers login, answer and command together.
  c.setDeadline(clock::now() + lightTime);
  if (c.write(mqttConnectPkt("bblp", code))) return refused;
  connSource src(c);
  auto r = mqttRead(src);
  if (r.err || r.p.typ != 0x20 || r.p.body.size() < 2 || r.p.body[1] != 0) return refused;
  // Only a command that really went out may be reported as done.
  if (auto e = c.write(mqttPublishPkt(requestTopic(serial), lightPayload(mode))))
    return "ERR|" + clean("Licht: " + e.text);
  // QoS 0 brings no acknowledgement, so the result below means sent, not switched. Cancelling
  // during this pause does not change it.
  sleepCtx(ctx, lightSettle);
  (void)c.write(mqttDisconnectPkt);
  return "LIGHT|" + std::string(mode);
}

void runLightLan(std::stop_token ctx, out o, lanLightCfg cfg) {
  if (cfg.serial.empty()) return o.err("Seriennummer fehlt");
  auto t = openTLS(ctx, cfg.ip, mqttPort, lightTime, false);
  if (!t.c) {
    if (!t.cancelled) o.err("Licht: " + t.err);
    return;
  }
  connRef c = t.c;
  auto unwatch = closeOnCancel(ctx, [c] { c->close(); });
  o.line(lightSend(ctx, *c, cfg.code, cfg.serial, cfg.mode));
  c->close();
  unwatch();
}

std::string probeMqtt(std::stop_token ctx, const std::string& ip, const std::string& code, const std::string& serial) {
  if (serial.empty()) return "err:Seriennummer fehlt";
  auto t = openTLS(ctx, ip, mqttPort, probeMqttConnect, false);
  if (!t.c) return "err:" + clean(t.err);
  connRef c = t.c;
  auto unwatch = closeOnCancel(ctx, [c] { c->close(); });
  // Run at once as a lambda, so that every early return still reaches the close and unwatch below.
  auto verdict = [&]() -> std::string {
    c->setDeadline(clock::now() + probeLoginTime);
    connSource src(*c);
    if (c->write(mqttConnectPkt("bblp", code))) return "err:Unerwartete Antwort";
    auto r = mqttRead(src);
    if (r.err || r.p.typ != 0x20 || r.p.body.size() < 2) return "err:Unerwartete Antwort";
    if (int rc = r.p.body[1]) return "err:Login abgelehnt (Code " + std::to_string(rc) + ") - Access Code pruefen";
    (void)c->write(mqttSubscribePkt(reportTopic(serial)));
    (void)c->write(mqttPublishPkt(requestTopic(serial), pushallPayload));
    // Replaces the login deadline; packets that arrive do not extend it.
    c->setDeadline(clock::now() + probeReportWait);
    for (;;) {
      auto p = mqttRead(src);
      if (p.err) break;
      // A SUBACK body is the packet id, then the return code: 00 01 80 is a refusal.
      if (p.p.typ == 0x90 && p.p.body.size() > 2 && p.p.body[2] == 0x80)
        return "err:Abo abgelehnt - Seriennummer pruefen";
      if (p.p.typ == 0x30) return "ok:Status empfangen";
    }
    return "warn:Angemeldet, aber kein Status in 8 s (Seriennummer? Bei H2/X1: LAN Only + Developer Mode)";
  }();
  c->close();
  unwatch();
  return verdict;
}

}  // namespace tv
