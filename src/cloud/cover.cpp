#include "cloud/cover.h"

#include <vector>

#include "cloud/account.h"
#include "core/http.h"
#include "homeassistant/rest.h"

namespace tv {

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string r;
  for (const auto& p : parts) r += (r.empty() ? "" : " · ") + p;
  return r;
}

}  // namespace

taskCover lastTaskCover(const json& answer, const std::string& serial) {
  for (const json* h : listOf(at(answer, "hits"))) {
    if (h->is_null()) continue;
    std::string dev = toStr(at(*h, "deviceId"));
    if (!dev.empty() && dev != serial) continue;
    return {toStr(at(*h, "cover")), clean(firstOf(*h, {"title", "designTitle"}))};
  }
  return {};
}

void runCover(std::stop_token ctx, out o, coverCfg cfg) {
  std::vector<std::string> why;
  bool failed = false;
  bool asked = false;

  if (!cfg.entity.empty() && !cfg.ha.token.empty() && !cfg.ha.urls.empty()) {
    asked = true;
    std::string last;
    for (const auto& base : cfg.ha.urls) {
      haRes r = haDo(ctx, cfg.ha, base, "GET", "/api/image_proxy/" + pathSegment(cfg.entity));
      if (r.cancelled || ctx.stop_requested()) return;
      if (!r.err.empty()) {
        last = "HA: " + r.err;
        failed = true;
        continue;
      }
      if (r.status == 200 && r.body.size() >= minPicture) return o.image("COVER|HA|", std::move(r.body));
      failed = r.status == 401;
      if (r.status == 401) last = "HA: Token ungültig";
      else if (r.status == 404) last = "HA: " + cfg.entity + " gibt es nicht";
      else last = "HA: kein Titelbild (HTTP " + itoa(r.status) + ")";
      break;
    }
    why.push_back(last);
  }

  if (!cfg.token.empty() && !cfg.serial.empty()) {
    asked = true;
    auto fail = [&](const std::string& text) {
      why.push_back("Cloud: " + text);
      failed = true;
    };
    bambuRes a =
        bambuDo(ctx, nullptr, "GET",
                apiBaseFor(cfg.region) + "/v1/user-service/my/tasks?deviceId=" + queryValue(cfg.serial) + "&limit=1",
                {}, std::nullopt, cfg.token);
    if (a.err.cancelled) return;
    if (a.err.blocked) {
      fail("vom Bambu-Schutz geblockt");
    } else if (a.err) {
      fail(a.err.text);
    } else if (a.status == 401 || a.status == 403) {
      fail("Anmeldung abgelaufen");
    } else if (a.status != 200) {
      fail("HTTP " + itoa(a.status));
    } else {
      taskCover t = lastTaskCover(a.v, cfg.serial);
      if (t.url.empty()) {
        why.push_back("Cloud: kein Auftrag mit Bild");
      } else {
        // The picture lies on a server of its own: nothing of the account goes with the request.
        httpReq q;
        q.url = t.url;
        q.headers = {{"User-Agent", "Tarvolin"}};
        q.timeout = cloudTimeout;
        q.headTimeout = cloudTimeout;
        q.maxBody = coverMaxBody;
        q.verify = true;
        httpResp r = httpDo(ctx, q);
        if (ctx.stop_requested()) return;
        if (!r) {
          fail("Bild nicht ladbar (" + r.err.text + ")");
        } else if (r.status != 200 || r.body.size() < minPicture) {
          fail("Bild nicht ladbar (HTTP " + itoa(r.status) + ")");
        } else {
          return o.image("COVER|Cloud|" + t.title, std::move(r.body));
        }
      }
    }
  }

  if (!asked) return o.line("NOCOVER|weder Home-Assistant-Titelbild noch Bambu-Konto eingerichtet");
  std::string text = clean(joined(why));
  o.line((failed ? "ERR|" : "NOCOVER|") + text);
}

}  // namespace tv
