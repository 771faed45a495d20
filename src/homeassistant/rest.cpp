/*
 * Sends authenticated requests to Home Assistant and turns the answers into pictures or into text
 * lines for the engine. All of them pass through haDo, which keeps three outcomes apart:
 * cancelled, no response, and a response with any HTTP status. Its callers go through the
 * configured addresses and move on when one does not respond, whereas a 401 ends the attempt at
 * once. The workers report through their output channel, while haCover returns its result to the
 * caller.
 */
#include "homeassistant/rest.h"

#include "core/http.h"
#include "core/json.h"

namespace tv {

namespace {

// The second field lets the receiver tell a refused token from other errors; pollLight strips it
// before showing the text.
const std::string tokenRefused = "ERR|AUTH|Home-Assistant-Token ungültig";

// Waits before the next pass over the addresses when none gave a picture.
constexpr duration camRetry = 5s;

}  // namespace

std::string certMsg(const std::string& base) {
  return base + ": Zertifikat wird nicht akzeptiert (selbstsigniert? Option \"Zertifikat nicht prüfen\")";
}

haRes haDo(std::stop_token ctx, const haCfg& cfg, const std::string& base, const std::string& method,
           const std::string& path, const std::optional<std::string>& body) {
  haRes r;
  httpReq q;
  q.method = method;
  q.url = base + path;
  url u;
  // Refuses an address that cannot be used before anything is sent, with a message in the same
  // form as a failed connection.
  if (!parseUrl(q.url, u) || (u.scheme != "http" && u.scheme != "https")) {
    r.err = base + " nicht erreichbar (Adresse ungültig)";
    return r;
  }
  if (body) {
    q.headers.push_back({"Content-Type", "application/json"});
    q.body = body;
  }
  q.headers.push_back({"User-Agent", "Tarvolin"});
  q.headers.push_back({"Authorization", "Bearer " + cfg.token});
  q.timeout = haTimeout;
  q.headTimeout = haTimeout;
  q.maxBody = haMaxBody;
  q.verify = !cfg.insecure;
  // Home Assistant usually sits in the home network, which a proxy cannot reach; its WebSocket goes
  // direct as well, so both ways to it take the same road.
  q.proxy = proxyUse::direct;
  httpResp resp = httpDo(ctx, q);
  if (resp.err) {
    // Cancellation is tested first, so that ending a worker is not reported as an unreachable
    // address.
    if (ctx.stop_requested() || resp.err.k == netErr::cancelled) r.cancelled = true;
    else if (isCertErr(resp.err)) r.err = certMsg(base);
    else r.err = base + " nicht erreichbar (" + resp.err.text + ")";
    return r;
  }
  // A 404 or 500 also arrives here with an empty err, so callers have to check the status
  // themselves.
  r.status = resp.status;
  r.body = std::move(resp.body);
  return r;
}

pictureTry haCover(std::stop_token ctx, const haCfg& cfg, const std::string& entity) {
  pictureTry t;
  for (const auto& base : cfg.urls) {
    haRes r = haDo(ctx, cfg, base, "GET", "/api/image_proxy/" + pathSegment(entity));
    if (r.cancelled || ctx.stop_requested()) {
      t.cancelled = true;
      return t;
    }
    if (!r.err.empty()) {
      t.why = "HA: " + r.err;
      // No response says nothing about the picture, so this counts as a failure and the next
      // address gets its turn.
      t.failed = true;
      continue;
    }
    if (r.status == 200 && r.body.size() >= minPicture) {
      t.pic = std::move(r.body);
      return t;
    }
    // An answer replaces the verdict of earlier addresses: after one that was unreachable, a 404
    // ends with failed false, meaning no picture, while a 401 remains a failure.
    t.failed = r.status == 401;
    if (r.status == 401) t.why = "HA: Token ungültig";
    else if (r.status == 404) t.why = "HA: " + entity + " gibt es nicht";
    else t.why = "HA: kein Titelbild (HTTP " + itoa(r.status) + ")";
    break;
  }
  return t;
}

std::string haPicturePath(const std::string& entity) {
  return (entity.starts_with("image.") ? "/api/image_proxy/" : "/api/camera_proxy/") + pathSegment(entity);
}

void runHaCamera(std::stop_token ctx, out o, std::string entity, duration every, haCfg cfg) {
  if (cfg.urls.empty() || cfg.token.empty() || entity.empty())
    return o.line("ERR|STOP|Home Assistant nicht vollständig eingerichtet");
  const std::string path = haPicturePath(entity);
  const size_t n = cfg.urls.size();
  o.line("STATE|connecting");
  size_t start = 0;  // the address that gave the last picture
  bool announce = true;
  while (!ctx.stop_requested()) {
    std::string failure;
    bool got = false;
    for (size_t i = 0; i < n && !got; i++) {
      // Begins with the address that worked last: with three addresses and start 2 the order is 2,
      // 0, 1.
      size_t at = (start + i) % n;
      const std::string& base = cfg.urls[at];
      haRes r = haDo(ctx, cfg, base, "GET", path);
      if (r.cancelled) return;
      if (!r.err.empty()) {
        failure = r.err;
        continue;
      }
      // A refused token or an unknown entity ends the worker, as another round would not change
      // either.
      if (r.status == 401) return o.line(tokenRefused);
      if (r.status == 404) return o.line("ERR|STOP|Kamera " + clean(entity) + " gibt es in Home Assistant nicht");
      if (r.status == 200 && r.body.size() >= minPicture) {
        // The connection is announced with the first picture and again after a failed round, not
        // with each frame.
        if (announce) {
          o.line("STATE|connected");
          o.line("VIA|" + clean(base));
        }
        o.image("FRAME", std::move(r.body));
        announce = false;
        start = at;
        got = true;
        continue;
      }
      failure = "Home Assistant liefert kein Bild (HTTP " + std::to_string(r.status) + " - Drucker aus?)";
    }
    if (got) {
      if (!sleepCtx(ctx, every)) return;
      continue;
    }
    // Keeps a cancelled worker from posting a last error.
    if (ctx.stop_requested()) return;
    o.err(failure);
    if (!sleepCtx(ctx, camRetry)) return;
    announce = true;
  }
}

void runHaLight(std::stop_token ctx, out o, std::string entity, std::string state, haCfg cfg) {
  if (cfg.urls.empty() || cfg.token.empty() || entity.empty() || state.empty())
    return o.err("Licht: Home Assistant nicht vollständig eingerichtet");
  // Any state other than "on" switches off.
  const std::string service = state == "on" ? "turn_on" : "turn_off";
  // The replace handler puts a substitute for invalid UTF-8, where dump would otherwise throw.
  const std::string body = json{{"entity_id", entity}}.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string failure;
  for (const auto& base : cfg.urls) {
    haRes r = haDo(ctx, cfg, base, "POST", "/api/services/light/" + service, body);
    if (r.cancelled) return;
    if (!r.err.empty()) {
      failure = r.err;
      continue;
    }
    if (r.status == 401) return o.line(tokenRefused);
    // Reports the state that was asked for, not one read back; pollLight stores it as the present
    // state.
    if (r.status == 200) return o.line("LIGHT|" + clean(state));
    failure = "HTTP " + std::to_string(r.status);
  }
  o.err("Licht: " + failure);
}

void runHaList(std::stop_token ctx, out o, haCfg cfg) {
  if (cfg.urls.empty() || cfg.token.empty()) return o.err("Adresse und Token von Home Assistant eintragen");
  std::string failure;
  for (const auto& base : cfg.urls) {
    haRes r = haDo(ctx, cfg, base, "GET", "/api/states");
    if (r.cancelled) return;
    if (!r.err.empty()) {
      failure = r.err;
      continue;
    }
    if (r.status == 401) return o.line(tokenRefused);
    if (r.status != 200) {
      failure = base + ": HTTP " + std::to_string(r.status);
      continue;
    }
    json states = parseJson(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
    // Entries are sent after this test, so a list never mixes the entities of two addresses.
    if (!states.is_array()) {
      failure = base + ": Antwort nicht lesbar";
      continue;
    }
    // Counts camera entities; image entities are listed but not included in the number.
    int cams = 0;
    for (const auto& s : states) {
      if (!s.is_object()) continue;
      std::string id = toStr(at(s, "entity_id"));
      std::string name = clean(at(at(s, "attributes"), "friendly_name"));
      if (id.starts_with("image.")) {
        o.line("IMG|" + clean(id) + "|" + name);
      } else if (id.starts_with("camera.")) {
        o.line("CAM|" + clean(id) + "|" + name);
        cams++;
      }
    }
    // Follows the entries, naming the address that answered, and DONE closes the list.
    o.line("HAOK|" + clean(base) + "|" + std::to_string(cams));
    o.line("DONE");
    return;
  }
  // Reached when no address gave a usable list; the last failure is the one shown.
  o.err(failure);
}

}  // namespace tv
