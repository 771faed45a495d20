/*
 * Turns one accCfg into a sign-in attempt and reports its outcome as event lines. runAccount picks
 * a flow by mode; the flow gets a token and ends in outAccount, posts a "LOGIN|" line naming the
 * next step, or posts an error. Requests run through bambuDo, which puts transport failures,
 * Cloudflare blocks and cancellation into a cloudErr and leaves the HTTP status to its caller.
 * Nothing is kept between runs, so a later step gets its e-mail, code and tfaKey through accCfg
 * again. Only flowTfa uses a cookie jar, because it signs in on the web site.
 */
#include "cloud/account.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/codec.h"
#include "core/json.h"

namespace tv {

namespace {

// firstOf returns a reference, so its "nothing found" case needs an object that outlives the call.
const json nullJson;

// Any 2xx answer takes a request.
constexpr int httpOkFirst = 200, httpOkLast = 299;

const std::string cloudflareMsg =
    "Vom Bambu-Schutz (Cloudflare) geblockt - bitte den Weg \"Token aus dem Browser\" nutzen";

}  // namespace

// The comparison is exact: any other region, the empty one included, gets the global API.
std::string apiBaseFor(std::string_view region) {
  return std::string(region == "China" ? apiBaseChina : apiBaseGlobal);
}

std::string canonicalName(std::string_view name) {
  std::string r(name);
  bool start = true;
  for (char& c : r) {
    c = start ? asciiUpper(c) : asciiLower(c);
    // Only a hyphen starts a new word, so "X-BBL-OS-Type" becomes "X-Bbl-Os-Type".
    start = c == '-';
  }
  return r;
}

httpHeaders cloudHeaders() {
  return {
      {"User-Agent", "bambu_network_agent/01.09.05.01"},
      {"Accept", "application/json"},
      {"X-BBL-Client-Name", "OrcaSlicer"},
      {"X-BBL-Client-Type", "slicer"},
      {"X-BBL-Client-Version", "01.09.05.51"},
      {"X-BBL-Language", "de-DE"},
      {"X-BBL-OS-Type", "windows"},
      {"X-BBL-Agent-Version", "01.09.05.01"},
  };
}

bambuRes bambuDo(std::stop_token ctx, cookieJar* jar, const std::string& method, const std::string& url,
                 const httpHeaders& extra, const std::optional<json>& body, const std::string& token) {
  httpReq q;
  q.method = method;
  q.url = url;
  q.headers = cloudHeaders();
  if (body) {
    q.body = body->dump();
    q.headers.push_back({"Content-Type", "application/json"});
  }
  if (!token.empty()) q.headers.push_back({"Authorization", "Bearer " + token});
  for (const auto& h : extra) setHeader(q.headers, h.name, h.value);
  // This runs after the extra headers are merged, so that they get the same spelling: flowTfa's
  // "x-bbl-csrf-token" becomes "X-Bbl-Csrf-Token", as q.credentials names it.
  for (auto& h : q.headers) h.name = canonicalName(h.name);
  q.timeout = cloudTimeout;
  q.headTimeout = cloudTimeout;
  q.maxBody = cloudMaxBody;
  q.verify = true;
  q.jar = jar;
  // No cloud request needs a redirect, and the sign-in's body carries the password.
  q.maxRedirects = 0;
  q.credentials = {"X-Bbl-Csrf-Token"};

  bambuRes r;
  httpResp a = httpDo(ctx, q);
  if (!a) {
    // The stop token is asked too, because a cancelled request may end with some other network
    // error, which must not be reported as an unreachable server.
    if (ctx.stop_requested() || a.err.k == netErr::cancelled) r.err.cancelled = true;
    else r.err.text = "Bambu-Server nicht erreichbar (" + a.err.text + ")";
    return r;
  }
  r.status = a.status;
  r.body = std::move(a.body);
  // Only the body tells a block page from an ordinary refusal. A 403 without the word goes on as a
  // normal answer, which outAccount takes for an expired token.
  if ((r.status == 403 || r.status == 429) &&
      asciiLower(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size())).find("cloudflare") !=
          std::string::npos) {
    r.err.blocked = true;
    return r;
  }
  // The body is decoded whatever the status, since flowCode and flowLogin read their fields
  // without asking for a 200.
  r.v = decodeCloud(std::string_view(reinterpret_cast<const char*>(r.body.data()), r.body.size()));
  return r;
}

json decodeCloud(std::string_view body) {
  json v = parseJson(body);
  return v.is_discarded() ? json() : v;
}

// The order of the keys is their priority, and a number 0 or false counts as present:
// {"uidStr":"","uid":42} gives 42 for "uidStr", "uid". The result may point into v, so v must
// outlive it.
const json& firstOf(const json& v, std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    const json& x = at(v, k);
    if (x.is_null() || (x.is_string() && x.get_ref<const std::string&>().empty())) continue;
    return x;
  }
  return nullJson;
}

std::string tokenFrom(const json& v) {
  std::string t = toStr(firstOf(v, {"accessToken", "token"}));
  // The nested place is tried only when the top level gave nothing.
  if (t.empty()) t = toStr(firstOf(at(v, "data"), {"accessToken", "token"}));
  return t;
}

std::string userFromToken(std::string_view token) {
  auto a = token.find('.');
  if (a == std::string_view::npos) return "";
  auto b = token.find('.', a + 1);
  // Exactly two dots are required: "a.b.c" leaves "b" as the payload. Any other token gives no
  // name, and resolveUser then asks the cloud.
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return "";
  std::string_view mid = token.substr(a + 1, b - a - 1);
  while (!mid.empty() && mid.back() == '=') mid.remove_suffix(1);
  bytes raw;
  if (mid.empty() || !unbase64(mid, raw)) return "";
  json p = decodeCloud(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  if (!p.is_object()) return "";
  const json& name = at(p, "username");
  // A user name that already has the prefix is taken as it stands; otherwise the prefix is put
  // before the first id found, so a "uid" of 123 gives "u_123".
  if (name.is_string() && name.get_ref<const std::string&>().rfind("u_", 0) == 0) return name.get<std::string>();
  std::string id = toStr(firstOf(p, {"uid", "sub", "user_id"}));
  return id.empty() ? "" : "u_" + id;
}

std::string pastedToken(std::string_view t) {
  // Blanks may also stand inside the quotes or after "Bearer ": no token has any.
  t = trimSpace(t);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  t = trimSpace(t);
  if (t.rfind("Bearer ", 0) == 0) t = trimSpace(t.substr(7));
  return std::string(t);
}

std::string devLine(const json& e) {
  if (!e.is_object()) return "";
  std::string id = clean(at(e, "dev_id"));
  if (id.empty()) return "";
  // The fields stand in the order of accDev: serial, name, access code, online state, model. The
  // serial is put in capitals.
  return "DEV|" + asciiUpper(id) + "|" + clean(at(e, "name")) + "|" + clean(at(e, "dev_access_code")) + "|" +
         clean(at(e, "online")) + "|" + clean(firstOf(e, {"dev_product_name", "dev_model_name"}));
}

std::vector<std::string> printerLines(const json& answer) {
  const json* list = &at(answer, "devices");
  // The list is looked for under "data" only when "devices" is missing or null; an empty "devices"
  // list stays the answer.
  if (list->is_null()) list = &at(answer, "data");
  auto entries = listOf(*list);
  std::vector<std::string> lines;
  for (const json* e : entries)
    if (std::string l = devLine(*e); !l.empty()) lines.push_back(std::move(l));
  // Entries without a "dev_id" give no line, so this is also reached with a non-empty list. The
  // field names and the entry count in the message tell that case from an empty account.
  if (lines.empty()) {
    std::string fields;
    if (answer.is_object())
      for (const auto& [k, v] : answer.items()) fields += (fields.empty() ? "" : ",") + k;
    lines.push_back("ERR|" + clean("Keine Drucker in diesem Konto gefunden (Antwort: Felder [" + fields +
                                   "], Einträge " + itoa(int64_t(entries.size())) + ")"));
  }
  return lines;
}

std::string uidFrom(const json& answer) {
  std::string id = toStr(firstOf(answer, {"uidStr", "uid", "userId", "user_id"}));
  if (id.empty()) id = toStr(firstOf(at(answer, "data"), {"uidStr", "uid", "userId", "user_id"}));
  return id;
}

userRes resolveUser(std::stop_token ctx, const std::string& apiBase, const std::string& token) {
  userRes r;
  r.user = userFromToken(token);
  // A token that names its user costs no request; the two profile addresses are only the fallback.
  if (!r.user.empty()) return r;
  for (const char* path : {"/v1/design-user-service/my/preference", "/v1/user-service/my/profile"}) {
    bambuRes a = bambuDo(ctx, nullptr, "GET", apiBase + path, {}, std::nullopt, token);
    // A block or a cancellation ends the search at once, while an unreachable server or another
    // status just moves on to the next address. If both fail that way, user and err are both
    // empty, which the caller has to check.
    if (a.err.blocked || a.err.cancelled) {
      r.err = a.err;
      return r;
    }
    if (a.err || a.status != 200) continue;
    if (std::string id = uidFrom(a.v); !id.empty()) {
      r.user = "u_" + id;
      return r;
    }
  }
  return r;
}

void accErr(const out& o, const cloudErr& e) {
  if (e.cancelled) return;
  o.err(e.blocked ? cloudflareMsg : e.text);
}

void outAccount(std::stop_token ctx, const out& o, const std::string& apiBase, const std::string& token) {
  // The printer list comes first because its status also shows whether the token is accepted.
  bambuRes a = bambuDo(ctx, nullptr, "GET", apiBase + "/v1/iot-service/api/user/bind", {}, std::nullopt, token);
  if (a.err) return accErr(o, a.err);
  if (a.status == 401 || a.status == 403) return o.line("ERR|AUTH|Token ungültig oder abgelaufen");
  if (a.status != 200) return o.err("Druckerliste nicht abrufbar (HTTP " + itoa(a.status) + ")");

  userRes u = resolveUser(ctx, apiBase, token);
  if (u.err) return accErr(o, u.err);
  if (u.user.empty()) return o.err("Benutzerkennung (uid) nicht ermittelbar");

  // Nothing is posted before both the list and the user name are at hand, so a failure never
  // follows a "LOGIN|token|" line.
  o.line("LOGIN|token|" + token);
  o.line("USER|" + u.user);
  for (auto& l : printerLines(a.v)) o.line(std::move(l));
  o.line("DONE");
}

namespace {

// Asks the cloud to send a new code by e-mail; why it did not take the request, if it did not.
cloudErr requestCode(std::stop_token ctx, const std::string& api, const std::string& email) {
  bambuRes a = bambuDo(ctx, nullptr, "POST", api + "/v1/user-service/user/sendemail/code", {},
                       json{{"email", email}, {"type", "codeLogin"}});
  // bambuDo counts a refusal as an answer, so it is made an error here: 204 passes, 400 gets a
  // text.
  if (!a.err && (a.status < httpOkFirst || a.status > httpOkLast))
    a.err.text = "Bambu-Server antwortet mit HTTP " + itoa(a.status);
  return a.err;
}

// Says that no code is on its way, and why.
void codeErr(const out& o, const cloudErr& e, bool expired = false) {
  if (e.cancelled) return;
  o.err(std::string(expired ? "Code abgelaufen - neuer Code nicht anforderbar: " : "E-Mail-Code nicht anforderbar: ") +
        (e.blocked ? cloudflareMsg : e.text));
}

// The value of the last cookie of that name that the jar would send to the web site.
std::string webCookie(const cookieJar& jar, std::string_view name) {
  url u;
  if (!parseUrl(std::string(webBase) + "/", u)) return "";
  std::string v;
  for (const auto& c : jar.cookies(u))
    if (c.name == name) v = c.value;
  return v;
}

void flowLogin(std::stop_token ctx, const out& o, const accCfg& cfg, const std::string& api) {
  if (cfg.email.empty() || cfg.pass.empty()) return o.err("E-Mail und Passwort eintragen");
  bambuRes a = bambuDo(ctx, nullptr, "POST", api + "/v1/user-service/user/login", {},
                       json{{"account", cfg.email}, {"apiError", ""}, {"password", cfg.pass}});
  if (a.err) return accErr(o, a.err);
  // A token in the answer ends the sign-in; without one, "loginType" names the second step.
  if (std::string t = tokenFrom(a.v); !t.empty()) return outAccount(ctx, o, api, t);
  std::string kind = toStr(at(a.v, "loginType"));
  // The tfaKey goes out with the line because flowTfa must send it back together with the code.
  if (kind == "tfa") return o.line("LOGIN|tfa|" + clean(at(a.v, "tfaKey")));
  if (kind == "verifyCode") return o.line("LOGIN|code");
  if (a.status == 400 || a.status == 401) return o.err("Anmeldung abgelehnt - E-Mail oder Passwort falsch?");
  o.err("Unbekannte Antwort vom Bambu-Server (HTTP " + itoa(a.status) + ")");
}

void flowCode(std::stop_token ctx, const out& o, const accCfg& cfg, const std::string& api) {
  // This is the same address as in flowLogin, with the e-mailed code in place of the password.
  bambuRes a = bambuDo(ctx, nullptr, "POST", api + "/v1/user-service/user/login", {},
                       json{{"account", cfg.email}, {"code", cfg.code}});
  if (a.err) return accErr(o, a.err);
  if (std::string t = tokenFrom(a.v); !t.empty()) return outAccount(ctx, o, api, t);
  std::string why = toStr(at(a.v, "code"));
  if (why == "1") {
    // An expired code is replaced at once. Even when that works an error line is posted, as the
    // code just typed is of no more use.
    if (cloudErr e = requestCode(ctx, api, cfg.email)) return codeErr(o, e, true);
    return o.err("Code abgelaufen - ein neuer Code wurde per E-Mail geschickt");
  }
  if (why == "2") return o.err("Code falsch - bitte nochmal eingeben");
  o.err("Code nicht akzeptiert (HTTP " + itoa(a.status) + ")");
}

void flowTfa(std::stop_token ctx, const out& o, const accCfg& cfg, const std::string& api) {
  // Both web requests share this jar: the first fills it with the CSRF cookie, the second sends
  // that back and may receive the token as a cookie.
  cookieJar jar;
  const std::string web(webBase);
  // The result is dropped because only the cookie counts; a failed request shows as a missing
  // cookie below.
  bambuDo(ctx, &jar, "GET", web + "/api/csrf");
  // Without this check a cancelled request would look like a missing cookie and lead to the
  // request for an e-mail code.
  if (ctx.stop_requested()) return;
  // Without the web site's CSRF cookie the sign-in cannot go on there: the e-mail code replaces it.
  std::string csrf = webCookie(jar, "bbl_csrf_token");
  if (csrf.empty()) {
    if (cloudErr e = requestCode(ctx, api, cfg.email)) return codeErr(o, e);
    return o.line("LOGIN|code");
  }
  bambuRes a = bambuDo(ctx, &jar, "POST", web + "/api/sign-in/tfa", {{"x-bbl-csrf-token", csrf}},
                       json{{"tfaCode", cfg.code}, {"tfaKey", cfg.tfaKey}});
  if (a.err) return accErr(o, a.err);
  std::string_view text(reinterpret_cast<const char*>(a.body.data()), a.body.size());
  // The raw text is searched, so this works for a body that is not JSON too. Cloudflare's 403 has
  // already left through a.err.
  if (a.status == 403 && text.find("missing_cookie") != std::string_view::npos) {
    if (cloudErr e = requestCode(ctx, api, cfg.email)) return codeErr(o, e);
    return o.line("LOGIN|code");
  }
  // The cookie takes precedence; the body is searched only when the jar holds no token.
  std::string t = webCookie(jar, "token");
  if (t.empty()) t = tokenFrom(a.v);
  if (t.empty()) return o.err("Code aus der Authenticator-App nicht akzeptiert");
  outAccount(ctx, o, api, t);
}

}  // namespace

// Modes are compared exactly, and an unknown one ends without posting a line.
void runAccount(std::stop_token ctx, out o, accCfg cfg) {
  const std::string api = apiBaseFor(cfg.region);
  if (cfg.mode == "login") {
    flowLogin(ctx, o, cfg, api);
  } else if (cfg.mode == "code") {
    flowCode(ctx, o, cfg, api);
  } else if (cfg.mode == "tfa") {
    flowTfa(ctx, o, cfg, api);
  } else if (cfg.mode == "token") {
    std::string t = pastedToken(cfg.token);
    if (t.empty()) return o.err("Token ist leer");
    outAccount(ctx, o, api, t);
  } else if (cfg.mode == "resend") {
    if (cloudErr e = requestCode(ctx, api, cfg.email)) return codeErr(o, e);
    o.line("LOGIN|code");
  }
}

}  // namespace tv
