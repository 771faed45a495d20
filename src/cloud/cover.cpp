/*
 * Fetches the picture of a printer's latest cloud task in two steps: bambuDo gets the task list
 * with the account's token, then a plain httpDo loads the address that lastTaskCover picked. The
 * pictureTry tells three empty outcomes apart: cancelled, failed with a reason, and no picture to
 * be had.
 */
#include "cloud/cover.h"

#include "cloud/account.h"
#include "core/http.h"

namespace tv {

taskCover lastTaskCover(const json& answer, const std::string& serial) {
  for (const json* h : listOf(at(answer, "hits"))) {
    if (h->is_null()) continue;
    std::string dev = toStr(at(*h, "deviceId"));
    // A hit without a device id is accepted, as it does not contradict the serial; one naming
    // another printer is passed over.
    if (!dev.empty() && dev != serial) continue;
    return {toStr(at(*h, "cover")), clean(firstOf(*h, {"title", "designTitle"}))};
  }
  return {};
}

pictureTry cloudCover(std::stop_token ctx, const coverCfg& cfg) {
  pictureTry t;
  auto fail = [&](const std::string& text) {
    t.why = "Cloud: " + text;
    t.failed = true;
    return t;
  };
  bambuRes a =
      bambuDo(ctx, nullptr, "GET",
              apiBaseFor(cfg.region) + "/v1/user-service/my/tasks?deviceId=" + queryValue(cfg.serial) + "&limit=1", {},
              std::nullopt, cfg.token);
  if (a.err.cancelled) {
    t.cancelled = true;
    return t;
  }
  if (a.err.blocked) return fail("vom Bambu-Schutz geblockt");
  if (a.err) return fail(a.err.text);
  if (a.status == 401 || a.status == 403) return fail("Anmeldung abgelaufen");
  if (a.status != 200) return fail("HTTP " + itoa(a.status));
  taskCover task = lastTaskCover(a.v, cfg.serial);
  // A task without a picture is no failure: why is set, but failed keeps its default.
  if (task.url.empty()) {
    t.why = "Cloud: kein Auftrag mit Bild";
    return t;
  }
  // The picture lies on a server of its own: nothing of the account goes with the request.
  httpReq q;
  q.url = task.url;
  q.headers = {{"User-Agent", "Tarvolin"}};
  q.timeout = cloudTimeout;
  q.headTimeout = cloudTimeout;
  q.maxBody = coverMaxBody;
  q.verify = true;
  httpResp r = httpDo(ctx, q);
  // Cancellation is checked before the result, so that an aborted download is not reported as a
  // failure.
  if (ctx.stop_requested()) {
    t.cancelled = true;
    return t;
  }
  if (!r) return fail("Bild nicht ladbar (" + r.err.text + ")");
  if (r.status != 200 || r.body.size() < minPicture) return fail("Bild nicht ladbar (HTTP " + itoa(r.status) + ")");
  t.pic = std::move(r.body);
  t.title = task.title;
  return t;
}

}  // namespace tv
