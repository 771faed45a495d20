// The maker's cloud: its addresses, the one function every cloud request goes through (bambuDo), and
// the account worker with its five sign-in flows, which reports the token, the MQTT user name and the
// account's printers as event lines.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/values.h"
#include "core/worker.h"

namespace tv {

// The only cloud addresses the program talks to (the cover download follows the address the cloud
// names). The region "China" has an API of its own; the web site with its sign-in cookies is one.
inline constexpr std::string_view apiBaseGlobal = "https://api.bambulab.com";
inline constexpr std::string_view apiBaseChina = "https://api.bambulab.cn";
inline constexpr std::string_view webBase = "https://bambulab.com";
std::string apiBaseFor(std::string_view region);

// A cloud answer is read up to this; the rest is left unread.
inline constexpr size_t cloudMaxBody = 8'388'608;
// Response head and whole exchange, each.
inline constexpr duration cloudTimeout = 15s;

// One request to the account worker.
struct accCfg {
  std::string mode;  // "login", "code", "tfa", "token" or "resend"
  std::string region;
  std::string email;
  std::string pass;  // "login" only; never stored
  std::string code;  // from the e-mail or the authenticator app
  std::string tfaKey;
  std::string token;  // pasted by the user
};

// Why a cloud request gave no usable answer.
struct cloudErr {
  std::string text;        // "Bambu-Server nicht erreichbar (...)"; empty otherwise
  bool blocked = false;    // Cloudflare's block page (HTTP 403 or 429)
  bool cancelled = false;  // the worker was cancelled: end without a word
  explicit operator bool() const { return blocked || cancelled || !text.empty(); }
};

struct bambuRes {
  int status = 0;
  bytes body;
  json v;  // the decoded body; null when it is not JSON
  cloudErr err;
};

// One cloud request: the standard headers, then the extra ones (which replace those of the same name);
// body, when given, sent as JSON; "Authorization: Bearer" + token when the token is not empty. Any
// HTTP status is an answer; only no answer at all and Cloudflare's block are errors.
bambuRes bambuDo(std::stop_token ctx, cookieJar* jar, const std::string& method, const std::string& url,
                 const httpHeaders& extra = {}, const std::optional<json>& body = std::nullopt,
                 const std::string& token = "");

// The standard headers of every cloud request, in the order sent (without body and token).
httpHeaders cloudHeaders();
// A header name as sent: each word starts with a capital and goes on in lower case ("X-Bbl-Os-Type").
std::string canonicalName(std::string_view name);

// The first of the keys whose value is present, not null and not an empty text; null when none is.
const json& firstOf(const json& v, std::initializer_list<std::string_view> keys);
// The token of a sign-in answer: "accessToken" or "token", at the top or inside "data".
std::string tokenFrom(const json& v);
// The MQTT user name a token names in its payload ("u_" + id), read without checking the signature:
// the name only picks the broker account, whose broker checks the token itself. Empty when it names none.
std::string userFromToken(std::string_view token);
// A token as pasted from the browser: blanks, enclosing quotation marks and a leading "Bearer " gone.
std::string pastedToken(std::string_view text);
// The "DEV|" line of one entry of the printer list; empty for an entry without "dev_id".
std::string devLine(const json& entry);
// The lines of a printer list answer: a "DEV|" line per printer, or, when there is none, the message
// that says so ("ERR|Keine Drucker ...").
std::vector<std::string> printerLines(const json& answer);
// The user id of a profile or preference answer, or empty.
std::string uidFrom(const json& answer);
// A cloud answer's body as JSON; null when it is not JSON or nests too deep.
json decodeCloud(std::string_view body);

struct userRes {
  std::string user;  // "u_" + id, or empty
  cloudErr err;      // set only for Cloudflare's block and cancellation
};
userRes resolveUser(std::stop_token ctx, const std::string& apiBase, const std::string& token);

// Fetches the printer list with the token and posts "LOGIN|token|", "USER|", "DEV|" lines and "DONE",
// or the failure.
void outAccount(std::stop_token ctx, const out& o, const std::string& apiBase, const std::string& token);
// Posts the message of a failed request.
void accErr(const out& o, const cloudErr& e);

// The body of the "account" worker: one flow, then it ends.
void runAccount(std::stop_token ctx, out o, accCfg cfg);

}  // namespace tv
