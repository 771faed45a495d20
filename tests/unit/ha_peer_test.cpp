// The Home Assistant workers against the simulated Home Assistant of the printer simulator (and a few
// scripted HTTP peers): natively through libcurl and OpenSSL, under Wine through WinHTTP and SChannel.
#include <gtest/gtest.h>

#include "app/workers.h"
#include "cloud/cover.h"
#include "events.h"
#include "homeassistant/rest.h"
#include "homeassistant/status.h"
#include "homeassistant/ws.h"
#include "unit/peers.h"

using namespace tv;

namespace {

// The simulated server and the workers must agree on this serial, since the status worker finds
// the printer's entities by it. It appears in lower case inside entity ids, as in
// sensor.x1c_01s00c000000001_print_progress.
const std::string serial = "01S00C000000001";

// The helpers turn test steps into JSON commands for the simulator. The answer of ha() is the
// handle for the rest of a test: port gives the address, id names the server in later commands and
// in its log, and ids maps short keys to entity ids.
struct HaPeer : tvt::peerTest {
  json ha(json extra = json::object()) {
    json r{{"cmd", "ha"}, {"token", "tok"}, {"serial", serial}};
    // The update replaces whole top-level keys and does not merge inside them, so a test can
    // override the token or the serial as well as add entities.
    r.update(extra);
    return peers.need(r);
  }
  static std::string addr(int port, const char* host = "127.0.0.1", const char* scheme = "http") {
    return std::string(scheme) + "://" + host + ":" + std::to_string(port);
  }
  // The order of the addresses matters, because the workers try them one after the other. The
  // default token is the one ha() gives to the server, so a test that wants a refusal passes
  // another.
  static haCfg cfg(std::vector<std::string> urls, std::string token = "tok", bool insecure = false) {
    return haCfg{std::move(urls), std::move(token), insecure};
  }
  // A null for the attributes leaves them out of the command, whereas a null state is sent as
  // null. The status table uses the latter for a progress without a value.
  void set(const json& h, const std::string& entity, json state, json attributes = nullptr) {
    json r{{"cmd", "hastate"}, {"id", h["id"]}, {"entity", entity}, {"state", state}};
    if (!attributes.is_null()) r["attributes"] = attributes;
    peers.need(r);
  }
  // A port on which nothing accepts connections stands for a home address that cannot be reached.
  int closedPort() { return peers.need({{"cmd", "tcp"}, {"mode", "closed"}})["port"]; }
};

// The search runs from the newest event back and passes over the end event. The pointer goes into
// the log's vector, so it must not be kept across another until(), which may grow that vector.
// Callers wait for a matching line first, as the result is null when there is none.
const tv::event* lastWith(const tvt::eventLog& l, std::string_view prefix) {
  for (auto it = l.ev.rbegin(); it != l.ev.rend(); ++it)
    if (!it->end && it->line.starts_with(prefix)) return &*it;
  return nullptr;
}

}  // namespace

TEST_F(HaPeer, CameraPictures) {
  json h = ha();
  // The id is copied out of the JSON and captured by value, since the worker reads it on its own
  // thread.
  const std::string cam = h["ids"]["camera"];
  // The home address does not answer; the away address does and stays first.
  auto l = tvt::run("ha", [urls = std::vector<std::string>{addr(closedPort()), addr(h["port"])}, cam](
                              std::stop_token c, out o) { runHaCamera(c, std::move(o), cam, 100ms, cfg(urls)); });
  // The counter lives outside the predicate and grows with each picture seen, so the wait ends at
  // the third one.
  int frames = 0;
  ASSERT_TRUE(l.until([&](const event& e) { return e.line == "FRAME" && ++frames == 3; })) << l.dump();
  stop(l.w);
  // The request log is read only after the end event, when the worker can no longer add to it.
  ASSERT_TRUE(l.untilEnd());
  auto lines = l.lines();
  EXPECT_EQ(lines[0], "STATE|connecting");
  // One VIA line for three or more pictures means that the address is told when it is found and
  // not again for each picture. The dead first address is no error as long as a later one answers.
  EXPECT_EQ(l.count("VIA|"), 1) << l.dump();
  EXPECT_EQ(lastWith(l, "VIA|")->line, "VIA|" + addr(h["port"]));
  EXPECT_EQ(l.count("ERR|"), 0) << l.dump();
  // The bytes of the picture travel in img beside the line, not in its text.
  EXPECT_EQ(lastWith(l, "FRAME")->img->size(), 2000u);
  json rest = peers.log(h["id"])["rest"];
  // Three pictures need three requests, but a fourth may have gone out before the stop took
  // effect, so the count is a lower bound.
  ASSERT_GE(rest.size(), 3u);
  for (auto& r : rest) {
    EXPECT_EQ(r["path"], "/api/camera_proxy/" + cam);
    EXPECT_EQ(r["agent"], "Tarvolin");
  }
}

// The simulator is told to send a picture of 99 bytes, which the worker turns down although the
// answer is HTTP 200. That is how the rows with a good token and an existing entity still fail.
TEST_F(HaPeer, CameraFailures) {
  json h = ha({{"picture", 99},
               {"entities", json::array({{{"entity_id", "image.x1c_01s00c000000001_p1p_camera"},
                                          {"unique_id", serial + "_p1p_camera"}}})}});
  std::vector<std::string> urls{addr(h["port"])};
  struct {
    std::string entity, token, line;
    // Marks whether the worker gives up by itself. A refused token, an unknown entity and a
    // missing setting end it, as trying again would not help. A missing picture does not, because
    // the printer may just be off.
    bool ends;
  } cases[] = {
      {h["ids"]["camera"], "wrong", "ERR|AUTH|Home-Assistant-Token ungültig", true},
      {"camera.nix|x\nz", "tok", "ERR|STOP|Kamera camera.nix x z gibt es in Home Assistant nicht", true},
      {"camera.x/../../states", "tok", "ERR|STOP|Kamera camera.x/../../states gibt es in Home Assistant nicht", true},
      {h["ids"]["camera"], "tok", "ERR|Home Assistant liefert kein Bild (HTTP 200 - Drucker aus?)", false},
      {"image.x1c_01s00c000000001_p1p_camera", "tok", "ERR|Home Assistant liefert kein Bild (HTTP 200 - Drucker aus?)",
       false},
      {"", "tok", "ERR|STOP|Home Assistant nicht vollständig eingerichtet", true},
  };
  for (auto& c : cases) {
    // The body refers to the row and the addresses of this test, so both branches below wait for
    // the end event before the loop moves on.
    auto l = tvt::run(
        "ha", [&](std::stop_token ctx, out o) { runHaCamera(ctx, std::move(o), c.entity, 1s, cfg(urls, c.token)); });
    ASSERT_TRUE(l.untilLine("ERR|")) << c.entity << "\n" << l.dump();
    EXPECT_EQ(lastWith(l, "ERR|")->line, c.line);
    if (c.ends) {
      EXPECT_TRUE(l.untilEnd(3s)) << c.entity;
    } else {
      // A worker that goes on trying has to be stopped here, or the wait for its end would run
      // into the limit.
      stop(l.w);
      EXPECT_TRUE(l.untilEnd());
    }
    EXPECT_EQ(l.count("FRAME"), 0);
  }
  // Every entity went out as one path segment: nothing of it could leave the proxy's path.
  std::vector<std::string> paths;
  json rest = peers.log(h["id"])["rest"];
  for (auto& r : rest) paths.push_back(r["path"]);
  // The slashes of the entity are sent as %2F, so the server does not see the dots between them as
  // steps up the path.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/api/camera_proxy/camera.x%2F..%2F..%2Fstates"), paths.end());
  // The request carries the raw name in escaped form, while the error line above shows blanks in
  // place of the bar and the line break. The bar separates the fields of an event line and would
  // split the message.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/api/camera_proxy/camera.nix%7Cx%0Az"), paths.end());
  // The part before the dot chooses the proxy: an image entity given as camera is fetched from the
  // image proxy.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/api/image_proxy/image.x1c_01s00c000000001_p1p_camera"),
            paths.end());

  // Cancelling a worker during a request ends it without another line.
  auto slow = peers.need({{"cmd", "http"}});
  auto l = tvt::run("ha", [base = addr(slow["port"]) + "/slowhead/5000"](std::stop_token ctx, out o) {
    runHaCamera(ctx, std::move(o), "camera.a", 1s, cfg({base}));
  });
  ASSERT_TRUE(l.untilLine("STATE|connecting"));
  // The connecting line comes before the request, so this pause lets the request get under way
  // before it is cancelled.
  std::this_thread::sleep_for(300ms);
  auto t0 = clock::now();
  stop(l.w);
  ASSERT_TRUE(l.untilEnd(3s));
  // The limit shows that the stop breaks into a waiting request instead of being noticed after it.
  EXPECT_LT(clock::now() - t0, 2s);
  EXPECT_EQ(l.lines().size(), 1u) << l.dump();
}

// The cover worker's Home Assistant road: the image proxy of the cover entity, address by address.
TEST_F(HaPeer, CoverPicture) {
  json h = ha();
  const std::string img = h["ids"]["cover_image"];
  const std::string down = addr(closedPort());
  // Just the Home Assistant part of the settings is filled in, so the cloud road plays no part.
  // The configuration is copied into the body. The wait uses EXPECT because ASSERT cannot be used
  // in a lambda that returns a value.
  auto cover = [&](std::vector<std::string> urls, const std::string& entity, const std::string& token) {
    coverCfg c;
    c.ha = cfg(std::move(urls), token);
    c.entity = entity;
    auto l = tvt::run("cover", [c](std::stop_token ctx, out o) { runCover(ctx, std::move(o), c); });
    EXPECT_TRUE(l.untilEnd(20s)) << l.dump();
    return l;
  };
  // The dead address leaves no trace in the output: the worker moves on to the next and posts a
  // single line. The field after HA is the title, which stays empty on this road.
  auto l = cover({down, addr(h["port"])}, img, "tok");
  ASSERT_EQ(l.lines(), std::vector<std::string>{"COVER|HA|"}) << l.dump();
  // With one line in the log the first event is the cover. The pointer is checked before the next
  // line reads through it.
  ASSERT_TRUE(l.ev[0].img);
  EXPECT_EQ(l.ev[0].img->size(), 2000u);
  json rest = peers.log(h["id"])["rest"];
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back()["path"], "/api/image_proxy/" + img);
  EXPECT_EQ(rest.back()["agent"], "Tarvolin");

  // The prefix tells two outcomes apart. NOCOVER means that Home Assistant answered and has no
  // such entity, ERR that the question could not be settled, through a refused token or an address
  // that did not answer.
  struct {
    std::vector<std::string> urls;
    std::string entity, token, line;
  } cases[] = {
      {{addr(h["port"])}, img, "wrong", "ERR|HA: Token ungültig"},
      {{addr(h["port"])}, "image.nix", "tok", "NOCOVER|HA: image.nix gibt es nicht"},
      {{down}, img, "tok", "ERR|HA: " + down + " nicht erreichbar ("},
  };
  for (auto& c : cases) {
    auto lines = cover(c.urls, c.entity, c.token).lines();
    ASSERT_EQ(lines.size(), 1u) << c.line;
    // A comparison of the beginning is enough, because the reason in brackets in the last row
    // depends on the network library in use.
    EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
  }
}

TEST_F(HaPeer, LightCommand) {
  json h = ha();
  const std::string light = h["ids"]["chamber_light"];
  auto http = peers.need({{"cmd", "http"}});
  // The path is part of the base address, so a request built on it is answered with status 500
  // whatever the worker appends.
  const std::string broken = addr(http["port"]) + "/status/500";
  struct {
    std::vector<std::string> urls;
    // An empty line stands for the unreachable address, whose port and reason are not fixed. That
    // row is checked by its beginning further down.
    std::string state, token, line;
  } cases[] = {
      {{addr(h["port"])}, "off", "tok", "LIGHT|off"},
      {{broken, addr(h["port"])}, "on", "tok", "LIGHT|on"},
      {{broken, broken}, "on", "tok", "ERR|Licht: HTTP 500"},
      {{addr(h["port"])}, "on", "bad", "ERR|AUTH|Home-Assistant-Token ungültig"},
      {{addr(closedPort())}, "on", "tok", ""},
      {{}, "on", "tok", "ERR|Licht: Home Assistant nicht vollständig eingerichtet"},
  };
  // The second row falls over from a server that answers 500 to the working one, the third runs
  // out of addresses and reports the last status. Each command ends with exactly one line, which
  // is either the new state or an error.
  for (auto& c : cases) {
    auto l = tvt::run("light", [&](std::stop_token ctx, out o) {
      runHaLight(ctx, std::move(o), light, c.state, cfg(c.urls, c.token));
    });
    ASSERT_TRUE(l.untilEnd()) << l.dump();
    auto lines = l.lines();
    ASSERT_EQ(lines.size(), 1u) << l.dump();
    if (c.line.empty()) {
      EXPECT_TRUE(lines[0].starts_with("ERR|Licht: " + c.urls[0] + " nicht erreichbar (")) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.line);
    }
  }
  json rest = peers.log(h["id"])["rest"];
  // The requests to the broken address go to another peer and are missing from this log. So entry
  // 0 belongs to the first row and entry 1 to the second, and the row with the bad token may add
  // more.
  ASSERT_GE(rest.size(), 2u);
  EXPECT_EQ(rest[0]["path"], "/api/services/light/turn_off");
  EXPECT_EQ(rest[0]["body"], json({{"entity_id", light}}));
  EXPECT_EQ(rest[1]["path"], "/api/services/light/turn_on");
}

TEST_F(HaPeer, EntityList) {
  // The simulated printer is left out so that the list holds nothing but these entities. The
  // sensor must not show up, the camera without a friendly name must come with an empty one, and
  // the bar and line break in a name must turn into blanks. Three images against two cameras show
  // what the number in the HAOK line counts.
  json h =
      ha({{"printer", false},
          {"entities", json::array({
                           {{"entity_id", "camera.garten"}, {"attributes", {{"friendly_name", "Garten|Nord\nOst"}}}},
                           {{"entity_id", "image.a"}, {"attributes", {{"friendly_name", "A"}}}},
                           {{"entity_id", "sensor.temp"}, {"attributes", {{"friendly_name", "T"}}}},
                           {{"entity_id", "camera.drucker"}},
                           {{"entity_id", "image.b"}, {"attributes", {{"friendly_name", "B"}}}},
                           {{"entity_id", "image.c"}, {"attributes", {{"friendly_name", "C"}}}},
                       })}});
  auto http = peers.need({{"cmd", "http"}});
  auto l = tvt::run("halist", [urls = std::vector<std::string>{addr(http["port"]) + "/status/503", addr(h["port"])}](
                                  std::stop_token ctx, out o) { runHaList(ctx, std::move(o), cfg(urls)); });
  ASSERT_TRUE(l.untilEnd());
  // The lines keep the order of the server. The address in HAOK is the second one, since the first
  // answered 503.
  EXPECT_EQ(l.lines(),
            (std::vector<std::string>{"CAM|camera.garten|Garten Nord Ost", "IMG|image.a|A", "CAM|camera.drucker|",
                                      "IMG|image.b|B", "IMG|image.c|C", "HAOK|" + addr(h["port"]) + "|2", "DONE"}));

  // The rows cover a refused token, a bad status, an answer with status 200 that is not a list of
  // states, missing settings and an address without a scheme. The last is turned down as invalid
  // instead of being completed with http.
  struct {
    std::vector<std::string> urls;
    std::string token, line;
  } cases[] = {
      {{addr(h["port"])}, "bad", "ERR|AUTH|Home-Assistant-Token ungültig"},
      {{addr(http["port"]) + "/status/503"}, "tok", "ERR|" + addr(http["port"]) + "/status/503: HTTP 503"},
      {{addr(http["port"]) + "/echo"}, "tok", "ERR|" + addr(http["port"]) + "/echo: Antwort nicht lesbar"},
      {{}, "tok", "ERR|Adresse und Token von Home Assistant eintragen"},
      {{"ha.local:8123"}, "tok", "ERR|ha.local:8123 nicht erreichbar (Adresse ungültig)"},
  };
  for (auto& c : cases) {
    auto f =
        tvt::run("halist", [&](std::stop_token ctx, out o) { runHaList(ctx, std::move(o), cfg(c.urls, c.token)); });
    ASSERT_TRUE(f.untilEnd());
    // The comparison takes in the whole output, so an error must come alone, without a DONE line
    // behind it.
    EXPECT_EQ(f.lines(), std::vector<std::string>{c.line});
  }
}

// REST and WebSocket make their connections in different code, so both are tried against the same
// server, first with the certificate check and then without it. The camera worker stands for the
// one road and the status worker for the other.
TEST_F(HaPeer, CertificateChoiceForRestAndWebSocket) {
  json h = ha({{"tls", true}, {"cert", "other"}});
  const std::string base = addr(h["port"], "localhost", "https");
  const std::string certLine =
      "ERR|" + base + ": Zertifikat wird nicht akzeptiert (selbstsigniert? Option \"Zertifikat nicht prüfen\")";
  auto l = tvt::run(
      "ha", [&](std::stop_token ctx, out o) { runHaCamera(ctx, std::move(o), h["ids"]["camera"], 1s, cfg({base})); });
  ASSERT_TRUE(l.untilLine("ERR|")) << l.dump();
  EXPECT_EQ(lastWith(l, "ERR|")->line, certLine);
  // The certificate error does not end the worker, so it is stopped here before l is given to the
  // next one.
  stop(l.w);
  l.untilEnd();
  l = tvt::run("ha", [&](std::stop_token ctx, out o) {
    runHaCamera(ctx, std::move(o), h["ids"]["camera"], 1s, cfg({base}, "tok", true));
  });
  ASSERT_TRUE(l.untilLine("FRAME")) << l.dump();
  stop(l.w);
  l.untilEnd();

  l = tvt::run("hs", [&](std::stop_token ctx, out o) { runHaStatus(ctx, std::move(o), serial, 0s, 0s, cfg({base})); });
  ASSERT_TRUE(l.untilLine("ERR|")) << l.dump();
  // The status worker puts the same reason in brackets behind its own text. Cutting four
  // characters removes the leading ERR and its bar from certLine.
  EXPECT_EQ(lastWith(l, "ERR|")->line, "ERR|Home Assistant nicht erreichbar (" + certLine.substr(4) + ")");
  stop(l.w);
  l.untilEnd();
  l = tvt::run("hs", [&](std::stop_token ctx, out o) {
    runHaStatus(ctx, std::move(o), serial, 0s, 0s, cfg({base}, "tok", true));
  });
  ASSERT_TRUE(l.untilLine("STATUS|")) << l.dump();
  stop(l.w);
  l.untilEnd();
}

TEST_F(HaPeer, StatusStreamTable) {
  // The left nozzle has no value yet, but its entity exists beside a right one. That is enough for
  // the status to report a printer with two nozzles.
  json h = ha(
      {{"entities",
        json::array({
            {{"entity_id", "sensor.h2d_left"}, {"unique_id", serial + "_left_nozzle_temp"}, {"state", "unknown"}},
            {{"entity_id", "sensor.h2d_right"}, {"unique_id", serial + "_right_nozzle_temp"}, {"state", "30"}},
            {{"entity_id", "sensor.wohnzimmer"}, {"unique_id", "wz"}, {"platform", "mqtt"}, {"state", "21"}},
            // Not ours, though each is near enough to be taken for our progress by a careless match:
            // a printer whose serial begins with ours, another integration's entity with our unique
            // id, and one whose entity id begins with the id of ours.
            {{"entity_id", "sensor.other_print_progress"}, {"unique_id", serial + "2_print_progress"}, {"state", "5"}},
            {{"entity_id", "sensor.mqtt_print_progress"},
             {"unique_id", serial + "_print_progress"},
             {"platform", "mqtt"},
             {"state", "6"}},
            {{"entity_id", "sensor.x1c_01s00c000000001_print_progress_2"},
             {"unique_id", "wz2"},
             {"platform", "mqtt"},
             {"state", "7"}},
        })}});
  json ids = h["ids"];
  set(h, ids["print_status"], "running");
  // One conversation serves the whole table, so states pile up from row to row. The ping of 60 s
  // keeps repeated lines out of the test, which later counts on silence.
  auto l = tvt::run("hs", [urls = std::vector<std::string>{addr(h["port"])}](std::stop_token ctx, out o) {
    runHaStatus(ctx, std::move(o), serial, 60s, 0s, cfg(urls), 200ms);
  });
  ASSERT_TRUE(l.untilLine("STATUS|")) << l.dump();
  auto lines = l.lines();
  // The entities found are told before the connected state, the address follows, and the first
  // status comes after these six lines.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"STATE|connecting", "HAENT|cam|" + ids["camera"].get<std::string>(),
                                      "HAENT|cover|" + ids["cover_image"].get<std::string>(),
                                      "HAENT|light|" + ids["chamber_light"].get<std::string>(), "STATE|connected",
                                      "VIA|" + addr(h["port"])}));
  statusMap first;
  parseStatus(lines.back(), first);
  EXPECT_EQ(first["st"], "RUNNING");
  EXPECT_EQ(first["dual"], "1");
  EXPECT_EQ(first["nozR"], "30");
  EXPECT_EQ(first["light"], "on");
  // Each tray is unit.tray, type, colour and an active flag, with semicolons between trays. A tray
  // without filament keeps its place with an empty type and colour 000000.
  EXPECT_EQ(first["amsl"], "1.1,,000000,0;1.2,,000000,0;1.3,,000000,0;1.4,,000000,0");

  auto unit = [](const char* u) { return json{{"unit_of_measurement", u}}; };
  // The colour arrives with an alpha byte at the end, which the status drops: #FF6A13FF becomes
  // FF6A13.
  auto tray = [](const char* type, const char* colour, bool active) {
    return json{{"type", type}, {"color", colour}, {"active", active}, {"empty", false}};
  };
  // Values are converted to the units of the status line and rounded to whole numbers: 42.5
  // becomes 43, 1.5 h becomes 90 minutes, 30 s becomes 1 minute and 212 °F becomes 100 °C. An
  // unknown or null state empties its key instead of leaving the old value.
  struct {
    std::string entity;
    json state, attributes;
    std::vector<std::pair<const char*, const char*>> want;  // status-line keys and their values
  } rows[] = {
      {ids["print_progress"], "42.5", nullptr, {{"pct", "43"}}},
      {ids["remaining_time"], "1.5", unit("h"), {{"rem", "90"}}},
      {ids["remaining_time"], "2", unit("d"), {{"rem", "2880"}}},
      {ids["remaining_time"], "30", unit("s"), {{"rem", "1"}}},
      {ids["remaining_time"], "90", unit("min"), {{"rem", "90"}}},
      {ids["nozzle_temp"], "212", unit("°F"), {{"noz", "100"}}},
      {ids["nozzle_temp"], "unknown", unit("°C"), {{"noz", ""}}},
      {ids["target_nozzle_temp"], "220", unit("°C"), {{"nozt", "220"}}},
      {ids["bed_temp"], "55.4", unit("°C"), {{"bed", "55"}}},
      {ids["target_bed_temp"], "140", unit("°F"), {{"bedt", "60"}}},
      {ids["current_layer"], "10", nullptr, {{"lay", "10"}}},
      {ids["total_layers"], "200", nullptr, {{"tlay", "200"}}},
      {ids["speed_profile"], "silent", nullptr, {{"spd", "1"}}},
      {ids["speed_profile"], "sport", nullptr, {{"spd", "3"}}},
      {ids["speed_profile"], "ludicrous", nullptr, {{"spd", "4"}}},
      {ids["speed_profile"], "standard", nullptr, {{"spd", "2"}}},
      {ids["speed_profile"], "unknown", nullptr, {{"spd", ""}}},
      {ids["subtask_name"], "Benchy|v2", nullptr, {{"job", "Benchy v2"}}},
      {ids["ip_address"], "192.168.1.50", nullptr, {{"ip", "192.168.1.50"}}},
      {ids["chamber_light"], "off", nullptr, {{"light", "off"}}},
      {ids["print_status"], "pause", nullptr, {{"st", "PAUSE"}}},
      {"sensor.h2d_left", "215.4", nullptr, {{"nozL", "215"}}},
      {ids["ams_1_tray_2"],
       "PLA",
       tray("PLA", "#FF6A13FF", true),
       {{"slot", "2"},
        {"ams", "1"},
        {"col", "FF6A13"},
        {"fil", "PLA"},
        {"amsl", "1.1,,000000,0;1.2,PLA,FF6A13,1;1.3,,000000,0;1.4,,000000,0"}}},
      {ids["ams_1_tray_2"], "PLA", tray("PLA", "#FF6A13FF", false), {{"slot", ""}}},
      {ids["external_spool"],
       "PETG",
       tray("PETG", "#8C8C8CFF", true),
       {{"slot", "Ext"},
        {"ams", ""},
        {"col", "8C8C8C"},
        {"fil", "PETG"},
        {"amsl", "1.1,,000000,0;1.2,PLA,FF6A13,0;1.3,,000000,0;1.4,,000000,0;E,PETG,8C8C8C,1"}}},
      {ids["print_progress"], nullptr, nullptr, {{"pct", ""}}},
  };
  // Rows go out in groups of different entities, each group answered by one line.
  for (size_t i = 0; i < std::size(rows);) {
    // A group ends before an entity that it already holds. Two changes of one entity in a group
    // could be merged into one line, and the first value would never be seen. The second
    // remaining_time row therefore starts a new group.
    std::vector<size_t> group;
    auto taken = [&](const std::string& e) {
      for (size_t g : group)
        if (rows[g].entity == e) return true;
      return false;
    };
    // This inner loop is what moves i on. An empty group accepts any row, so each round takes at
    // least one and the outer loop comes to an end.
    for (; i < std::size(rows) && !taken(rows[i].entity); i++) {
      group.push_back(i);
      set(h, rows[i].entity, rows[i].state, rows[i].attributes);
    }
    statusMap want;  // a later row of the group wins for a key
    for (size_t g : group)
      for (auto& [k, v] : rows[g].want) want[k] = v;
    auto shows = [&](const event& e) {
      if (!e.line.starts_with("STATUS|")) return false;
      // A new map for each line means that one line has to show the whole group by itself. A
      // wanted empty value also matches a key that is absent, because reading it through m[k]
      // creates an empty entry.
      statusMap m;
      parseStatus(e.line, m);
      for (auto& [k, v] : want)
        if (m[k] != v) return false;
      return true;
    };
    std::string what;
    for (size_t g : group) what += rows[g].entity + " = " + rows[g].state.dump() + "\n";
    // Lines that show just a part of the group are passed over until one has it all or 5 s are
    // gone.
    EXPECT_TRUE(l.until(shows, 5s)) << what << lastWith(l, "STATUS|")->line;
  }
  // Entities that are not ours change nothing and post nothing (no ping within this test), though each
  // would show as a progress of 99 if it were taken for ours.
  ASSERT_EQ(ids["print_progress"], "sensor.x1c_01s00c000000001_print_progress");
  // A line still owed for the last row gets time to come out, so that it is not blamed on the
  // changes below.
  std::this_thread::sleep_for(700ms);
  // The predicate never agrees, so this call just moves the waiting events into the log before
  // they are counted.
  l.until([](const event&) { return false; }, 10ms);
  int before = l.count("STATUS|");
  set(h, "sensor.wohnzimmer", "22");
  set(h, "sensor.other_print_progress", "99");
  set(h, "sensor.mqtt_print_progress", "99");
  set(h, "sensor.x1c_01s00c000000001_print_progress_2", "99");
  // The wait is well above the 500 ms between two status lines, so a line caused by these changes
  // would have arrived.
  std::this_thread::sleep_for(1200ms);
  l.until([](const event&) { return false; }, 10ms);
  EXPECT_EQ(l.count("STATUS|"), before) << lastWith(l, "STATUS|")->line;
  EXPECT_EQ(l.count("ERR|"), 0) << l.dump();
  stop(l.w);
  EXPECT_TRUE(l.untilEnd());
}

TEST_F(HaPeer, StatusStreamPacing) {
  json h = ha();
  json ids = h["ids"];
  auto start = [&](duration ping) {
    return tvt::run("hs", [ping, urls = std::vector<std::string>{addr(h["port"])}](std::stop_token ctx, out o) {
      runHaStatus(ctx, std::move(o), serial, ping, 0s, cfg(urls), 200ms);
    });
  };
  // Unchanged states: a line after every ping.
  auto l = start(1s);
  ASSERT_TRUE(l.untilLine("STATUS|")) << l.dump();
  auto t0 = clock::now();
  int lines = 0;
  ASSERT_TRUE(l.until([&](const event& e) { return e.line.starts_with("STATUS|") && ++lines == 2; }, 5s));
  // Two more lines at one ping per second take about 2 s. The bound of 1.5 s leaves room for
  // timing but fails if lines come without waiting for the ping.
  EXPECT_GE(clock::now() - t0, 1500ms);
  stop(l.w);
  l.untilEnd();

  // Two changes close together: the second comes no earlier than 500 ms after the first.
  l = start(60s);
  ASSERT_TRUE(l.untilLine("STATUS|")) << l.dump();
  // The first status line also starts the 500 ms gap. Waiting it out lets the first change through
  // at once, so that the gap measured is the one between the two changes.
  std::this_thread::sleep_for(600ms);
  set(h, ids["print_progress"], "10");
  // The times are taken inside the predicates, at the moment the matching line is looked at. The
  // bars around pct=10 keep a value such as 100 from matching.
  moment a{}, b{};
  ASSERT_TRUE(l.until(
      [&](const event& e) { return e.line.find("|pct=10|") != std::string::npos && (a = clock::now(), true); }, 3s));
  set(h, ids["print_progress"], "11");
  ASSERT_TRUE(l.until(
      [&](const event& e) { return e.line.find("|pct=11|") != std::string::npos && (b = clock::now(), true); }, 3s));
  // The times are those of arrival in the test, so the bound is a little below the 500 ms that the
  // worker keeps.
  EXPECT_GE(b - a, 400ms);
  stop(l.w);
  EXPECT_TRUE(l.untilEnd());
}

TEST_F(HaPeer, StatusStreamFailures) {
  json h = ha();
  std::vector<std::string> urls{addr(h["port"])};
  // The arguments are captured by value because the worker goes on after this call has returned.
  // The two times are the ping interval and the silence after which the connection counts as dead.
  auto start = [&](std::string ser, haCfg c, duration ping = 0s, duration silence = 0s) {
    return tvt::run("hs",
                    [=](std::stop_token ctx, out o) { runHaStatus(ctx, std::move(o), ser, ping, silence, c, 200ms); });
  };
  // These failures need a change of the settings, so the worker ends without being stopped. The
  // ones further down come without AUTH or STOP, and the worker tries again after them.
  struct {
    std::string serial;
    haCfg c;
    std::string line;
  } ending[] = {
      {serial, cfg(urls, "wrong"), "ERR|AUTH|Home-Assistant-Token ungültig"},
      {"01P00A000000002", cfg(urls),
       "ERR|STOP|Drucker 01P00A000000002 ist in Home Assistant nicht eingebunden (Integration ha-bambulab)"},
      {serial, cfg({}), "ERR|STOP|Home Assistant nicht eingerichtet"},
      {"", cfg(urls), "ERR|STOP|Seriennummer fehlt (Einstellungen)"},
  };
  for (auto& c : ending) {
    auto l = start(c.serial, c.c);
    ASSERT_TRUE(l.untilEnd()) << l.dump();
    EXPECT_EQ(lastWith(l, "ERR|")->line, c.line);
  }

  int closed = closedPort();
  auto l = start(serial, cfg({addr(closed)}));
  ASSERT_TRUE(l.untilLine("ERR|"));
  EXPECT_TRUE(lastWith(l, "ERR|")->line.starts_with("ERR|Home Assistant nicht erreichbar (" + addr(closed) + ": "))
      << l.dump();
  stop(l.w);
  l.untilEnd();

  // Silence: no pong, no event; the conversation is given up and started again.
  l = start(serial, cfg(urls), 300ms, 1s);
  ASSERT_TRUE(l.untilLine("STATUS|"));
  // The fault is switched on after the first status, so it strikes a conversation that was already
  // working.
  peers.need({{"cmd", "hafault"}, {"id", h["id"]}, {"silent", true}});
  ASSERT_TRUE(l.untilLine("ERR|", 5s)) << l.dump();
  EXPECT_EQ(lastWith(l, "ERR|")->line, "ERR|Keine Antwort mehr von Home Assistant");
  peers.need({{"cmd", "hafault"}, {"id", h["id"]}, {"silent", false}});
  // Events seen earlier are not looked at again, so this connected line belongs to the second
  // conversation. The fault has to be off by now, or that one would fall silent too.
  ASSERT_TRUE(l.untilLine("STATE|connected", 15s)) << l.dump();
  stop(l.w);
  l.untilEnd();

  // A server that breaks off in the middle of a message; the next conversation sees the new state.
  l = start(serial, cfg(urls));
  ASSERT_TRUE(l.untilLine("STATUS|"));
  // The cut waits for a message to break, and the state change that follows provides it.
  peers.need({{"cmd", "hafault"}, {"id", h["id"]}, {"cut", true}});
  set(h, h["ids"]["print_progress"], "77");
  ASSERT_TRUE(l.untilLine("ERR|", 5s)) << l.dump();
  EXPECT_EQ(lastWith(l, "ERR|")->line, "ERR|Verbindung zu Home Assistant unterbrochen");
  // The message with the new value was lost in the break, so 77 can only come from the states read
  // when the next conversation starts.
  ASSERT_TRUE(l.until([](const event& e) { return e.line.find("|pct=77|") != std::string::npos; }, 5s)) << l.dump();
  stop(l.w);
  l.untilEnd();

  // The server goes away with a close frame.
  l = start(serial, cfg(urls));
  ASSERT_TRUE(l.untilLine("STATUS|"));
  // This step is last because the server is gone afterwards. Its close frame gives another error
  // text than the broken connection above.
  peers.need({{"cmd", "stop"}, {"id", h["id"]}});
  ASSERT_TRUE(l.untilLine("ERR|", 5s)) << l.dump();
  EXPECT_EQ(lastWith(l, "ERR|")->line, "ERR|Home Assistant hat die Verbindung geschlossen");
  stop(l.w);
  EXPECT_TRUE(l.untilEnd());
}

TEST_F(HaPeer, WebSocketUpgrade) {
  auto http = peers.need({{"cmd", "http"}});
  const int port = http["port"];
  struct {
    std::string base;
    std::string err;  // empty: the connection opens and the frame sent with the answer is read
  } cases[] = {
      {addr(port, "localhost") + "/upgrade/good/", ""},
      {addr(port) + "/upgrade/bad", "WebSocket-Antwort ungültig"},
      {addr(port) + "/upgrade/none", "WebSocket-Antwort ungültig"},
      {addr(port) + "/upgrade/bighead", "Antwort-Kopf zu gross"},
      {addr(port, "localhost") + "/", "HTTP 404 statt WebSocket"},
      {"http//:x", "Adresse ungültig"},
  };
  for (auto& c : cases) {
    auto d = wsDial({}, c.base, "/api/websocket", false, 5s);
    if (c.err.empty()) {
      ASSERT_TRUE(d.ws) << c.base << ": " << d.err.text;
      auto m = d.ws->recv();
      // The frame can arrive in the same read as the end of the answer's head, so bytes behind the
      // head have to be kept for the first recv().
      EXPECT_EQ(std::string(m.b.begin(), m.b.end()), "hello");
      d.ws->close();
    } else {
      EXPECT_FALSE(d.ws);
      EXPECT_EQ(d.err.text, c.err) << c.base;
    }
  }
  auto reqs = peers.log(http["id"])["requests"];
  // Six addresses give five requests, because the last is invalid and fails before anything is
  // sent. Entry 4 is therefore the row with the bare slash.
  ASSERT_GE(reqs.size(), 5u);
  // The slash at the end of the base address and the one at the start of the path are joined into
  // one.
  EXPECT_EQ(reqs[0]["target"], "/upgrade/good/api/websocket");
  EXPECT_EQ(reqs[4]["target"], "/api/websocket");
  std::map<std::string, std::string> sent;
  for (auto& hd : reqs[4]["headers"]) sent[hd[0]] = hd[1];
  EXPECT_EQ(sent["Host"], "localhost:" + std::to_string(port));
  EXPECT_EQ(sent["Upgrade"], "websocket");
  EXPECT_EQ(sent["Connection"], "Upgrade");
  EXPECT_EQ(sent["Sec-WebSocket-Version"], "13");
  // The key is 16 bytes in base64, which makes 24 characters.
  EXPECT_EQ(sent["Sec-WebSocket-Key"].size(), 24u);
  EXPECT_EQ(sent["User-Agent"], "Tarvolin");
}

// A fault in the reading task ends this worker with its internal-fault line, not the program.
TEST_F(HaPeer, FaultInTheReaderEndsOnlyTheWorker) {
  json h = ha();
  haCfg c = cfg({addr(h["port"])});
  // The hook gets the text of incoming messages and throws at the one that confirms the sign-in,
  // so the fault happens in the middle of a conversation and not while dialling.
  c.inspect = [](std::string_view m) {
    if (m.find("auth_ok") != std::string_view::npos) throw std::runtime_error("kaputt");
  };
  auto l =
      tvt::run("hs", [c](std::stop_token ctx, out o) { runHaStatus(ctx, std::move(o), serial, 0s, 0s, c, 200ms); });
  ASSERT_TRUE(l.untilEnd()) << l.dump();
  // The worker ends by itself after the fault. No connected line appears, since the exception came
  // before the sign-in was dealt with.
  EXPECT_EQ(l.lines(), (std::vector<std::string>{"STATE|connecting", "ERR|interner Fehler: kaputt"}));
}

// Heavy messages: sign-in messages that carry megabytes, and results for requests never made before
// every answer. The conversation looks at each before it decodes anything, and gets through; what that
// saves in memory is measured by tools/bench-ha-memory.sh.
TEST_F(HaPeer, HeavyMessagesOnTheWay) {
  // The shift makes 4 MiB for the size. The large time limit below allows for the transfer of such
  // messages.
  json h = ha({{"flood", {{"count", 3}, {"size", 4 << 20}}}});
  set(h, h["ids"]["print_progress"], "42");
  auto l = tvt::run("hs", [urls = std::vector<std::string>{addr(h["port"])}](std::stop_token ctx, out o) {
    runHaStatus(ctx, std::move(o), serial, 0s, 0s, cfg(urls), 200ms);
  });
  ASSERT_TRUE(l.untilLine("STATUS|", 60s)) << l.dump();
  EXPECT_NE(lastWith(l, "STATUS|")->line.find("|pct=42|"), std::string::npos);
  EXPECT_EQ(l.count("ERR|"), 0) << l.dump();
  stop(l.w);
  EXPECT_TRUE(l.untilEnd());
}

// Several printers of one server on one WebSocket: each printer's lines carry its serial and hold only
// its own entities and states; a printer the server does not know is told and left out.
TEST_F(HaPeer, SeveralPrintersOnOneConnection) {
  // The unknown serial is put between the two known ones when the worker starts, so the test also
  // shows that a printer listed after it is still served.
  const std::string other = "01P00A000000002", unknown = "01P00A000000009";
  json h = ha({{"more", json::array({other})}});
  const json mine = h["ids"], theirs = h["more"][other];
  set(h, mine["print_progress"], "11");
  set(h, theirs["print_progress"], "22");
  // forSerial gives the prefix that marks a line as belonging to one printer. Lines about the
  // shared connection, such as STATE and VIA, go without it.
  const std::string a = forSerial(serial), b = forSerial(other);
  std::vector<std::string> urls{addr(h["port"])};
  auto l =
      tvt::run("hs", [urls, serials = std::vector<std::string>{serial, unknown, other}](std::stop_token ctx, out o) {
        runHaStatus(ctx, std::move(o), serials, 60s, 0s, cfg(urls), 200ms);
      });
  ASSERT_TRUE(l.untilLine(b + "STATUS|")) << l.dump();
  auto ent = [](const std::string& tag, const json& ids, const char* kind, const char* key) {
    return tag + "HAENT|" + kind + "|" + ids[key].get<std::string>();
  };
  auto lines = l.lines();
  // Ten lines have a fixed order and are compared below. The other two are the first status lines
  // of the two known printers.
  ASSERT_EQ(lines.size(), 12u) << l.dump();
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10),
            (std::vector<std::string>{"STATE|connecting", ent(a, mine, "cam", "camera"),
                                      ent(a, mine, "cover", "cover_image"), ent(a, mine, "light", "chamber_light"),
                                      forSerial(unknown) + "ERR|STOP|Drucker " + unknown +
                                          " ist in Home Assistant nicht eingebunden (Integration ha-bambulab)",
                                      ent(b, theirs, "cam", "camera"), ent(b, theirs, "cover", "cover_image"),
                                      ent(b, theirs, "light", "chamber_light"), "STATE|connected",
                                      "VIA|" + addr(h["port"])}));

  // The last status line of a printer, as a map; empty when it has none.
  auto last = [&](const std::string& tag) {
    statusMap m;
    // The prefix is cut off first, so that parseStatus gets the line in the form it has with a
    // single printer.
    if (auto* e = lastWith(l, tag + "STATUS|")) parseStatus(e->line.substr(tag.size()), m);
    return m;
  };
  EXPECT_EQ(last(a)["pct"], "11");
  EXPECT_EQ(last(b)["pct"], "22");

  // A change of one printer is told for that printer alone.
  struct {
    json ids;
    const char* pct;
  } changes[] = {{theirs, "33"}, {mine, "44"}, {theirs, "55"}};
  for (auto& c : changes) {
    // The ids of the two printers differ, so comparing them tells whose turn it is and which
    // prefix must stay silent.
    const std::string& tag = c.ids == mine ? a : b;
    const std::string& them = c.ids == mine ? b : a;
    const int before = l.count(them);
    set(h, c.ids["print_progress"], c.pct);
    ASSERT_TRUE(
        l.until([&](const event& e) { return e.line.starts_with(tag + "STATUS|") && last(tag)["pct"] == c.pct; }, 5s))
        << l.dump();
    // The predicate never agrees, so this collects events for 700 ms. That is longer than the gap
    // between status lines, so a line wrongly posted for the other printer would be in the log.
    l.until([](const event&) { return false; }, 700ms);
    EXPECT_EQ(l.count(them), before) << l.dump();
  }
  EXPECT_EQ(last(a)["pct"], "44");
  EXPECT_EQ(last(b)["pct"], "55");
  EXPECT_EQ(l.count("ERR|"), 0) << l.dump();
  // The sum proves that no line carries a prefix other than those of the two printers, apart from
  // the one message about the unknown serial.
  EXPECT_EQ(l.count("FOR|"), l.count(a) + l.count(b) + 1) << l.dump();  // the one more: the unknown printer
  EXPECT_EQ(peers.log(h["id"])["ws"].size(), 1u);
  stop(l.w);
  EXPECT_TRUE(l.untilEnd());

  // With no printer the server knows, the worker ends.
  l = tvt::run("hs", [urls, unknown](std::stop_token ctx, out o) {
    // The vector is spelled out to pick the form with several printers, whose lines carry the
    // prefix even when the list has one entry.
    runHaStatus(ctx, std::move(o), std::vector<std::string>{unknown}, 60s, 0s, cfg(urls), 200ms);
  });
  ASSERT_TRUE(l.untilEnd()) << l.dump();
  EXPECT_EQ(l.lines(),
            (std::vector<std::string>{"STATE|connecting",
                                      forSerial(unknown) + "ERR|STOP|Drucker " + unknown +
                                          " ist in Home Assistant nicht eingebunden (Integration ha-bambulab)"}));
}
