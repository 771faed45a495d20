// The cloud sign-in: the readers of the cloud's answers, then every flow against the simulated cloud
// under the cloud's real names (tools/printer-sim/cloud.py holds its accounts).
#include <gtest/gtest.h>

#include "cloud/account.h"
#include "core/codec.h"
#include "events.h"
#include "unit/cloudpeer.h"

using namespace tv;

namespace {

// Builds a three-part token around the payload. The first and last parts are the same fixed text
// for each payload, so the users expected further down can only come from a reader that takes the
// payload without verifying the signature.
std::string jwt(const json& payload, bool padded = false) {
  std::string p = base64(payload.dump());
  // JWT uses the URL-safe base64 alphabet, so '+' and '/' from the standard encoding are swapped
  // for '-' and '_'.
  for (char& c : p) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // JWT leaves the '=' fill out. padded keeps it, to test that the reader also accepts a payload
  // that still has it.
  if (!padded)
    while (!p.empty() && p.back() == '=') p.pop_back();
  return "eyJhbGciOiJSUzI1NiJ9." + p + ".c2lnbmF0dXJl";
}

}  // namespace

// Blanks, line ends and quotation marks can be nested around the token, so stripping one kind once
// is not enough: "\" Bearer abc \"" needs the quotes off, then the blanks, then the prefix, and
// ends as "abc". The prefix counts only with its capital B and something after it; "bearer abc"
// comes back whole.
TEST(Account, PastedTokenForms) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc.def.ghi", "abc.def.ghi"},
      {"  \"Bearer abc.def.ghi\"\r\n", "abc.def.ghi"},
      {"\"\"abc\"\"", "abc"},
      {"Bearer  abc", "abc"},
      {"\" Bearer abc \"", "abc"},
      {"  \" \" ", ""},  // nothing but blanks and quotation marks
      {"\"\"", ""},
      {"Bearer", "Bearer"},  // the word alone stays: the printer list refuses it
      {"bearer abc", "bearer abc"},
  };
  for (auto& c : cases) EXPECT_EQ(pastedToken(c.in), c.out) << c.in;
}

// accessToken wins over token, at the top level as well as inside data. An empty, null or
// non-string value counts as absent and the search goes on: with accessToken null, the result is
// "d1" from data. An empty result means that the answer holds no token.
TEST(Account, TokenFromAnswers) {
  struct {
    const char* body;
    const char* token;
  } cases[] = {
      {R"({"accessToken":"a1","token":"t1"})", "a1"},
      {R"({"accessToken":"","token":"t1"})", "t1"},
      {R"({"accessToken":null,"data":{"token":"d1"}})", "d1"},
      {R"({"data":{"accessToken":"d2","token":"x"}})", "d2"},
      {R"({"accessToken":"","loginType":"tfa","tfaKey":"k"})", ""},
      {R"({"accessToken":["x"],"token":{"a":1},"data":7})", ""},
      {R"(["accessToken"])", ""},
      {R"("accessToken")", ""},
      {"null", ""},
  };
  // The bodies are parsed as they stand, so arrays, strings and null reach tokenFrom too. It has
  // to check for an object before any lookup by key, because nlohmann's value() throws on other
  // types.
  for (auto& c : cases) EXPECT_EQ(tokenFrom(json::parse(c.body)), c.token) << c.body;
}

// A username is taken as it is when it has the u_ form; otherwise the id is used with u_ put in
// front. An empty uid is passed over for sub, and the number 7.0 gives u_7, not u_7.0. A token
// without exactly three parts, or whose payload is no JSON object, gives an empty user instead of
// an error.
TEST(Account, UserFromTheTokensPayload) {
  struct {
    std::string token;
    const char* user;
  } cases[] = {
      {jwt({{"username", "u_123"}, {"uid", 9}}), "u_123"},
      {jwt({{"username", "anna"}, {"uid", 123}}), "u_123"},  // a name that is not an MQTT user
      {jwt({{"uid", 123}}), "u_123"},
      {jwt({{"uid", ""}, {"sub", "456"}}), "u_456"},
      {jwt({{"user_id", 7.0}}), "u_7"},
      {jwt({{"uid", 123}}, true), "u_123"},  // with fill characters
      {jwt({{"name", "x"}}), ""},
      {jwt(json::array({1, 2})), ""},
      {"abc.def", ""},
      {"a.b.c.d", ""},
      {"eyJhbGciOiJSUzI1NiJ9.%%%.sig", ""},
      {"eyJhbGciOiJSUzI1NiJ9..sig", ""},
      {"eyJhbGciOiJSUzI1NiJ9.bm90IGpzb24.sig", ""},  // "not json"
      {"AAB0123456789abcdef", ""},
  };
  for (auto& c : cases) EXPECT_EQ(userFromToken(c.token), c.user) << c.token;
}

// The fields are id, name, access code, online and product, separated by '|'. A '|' inside a name
// therefore becomes a blank, or it would shift the fields behind it. The id is put in upper case,
// an empty product name falls back to the model name, and a missing online stays empty rather than
// False. An entry without an id gives no line at all.
TEST(Account, DevLines) {
  struct {
    const char* entry;
    const char* line;
  } cases[] = {
      {R"({"dev_id":"01s00c000000001","name":"Werk|statt","dev_access_code":"12345678","online":true,
           "dev_product_name":"X1 Carbon","dev_model_name":"BL-P001"})",
       "DEV|01S00C000000001|Werk statt|12345678|True|X1 Carbon"},
      {R"({"dev_id":"A1","name":"B","dev_access_code":"c","online":false,"dev_product_name":"","dev_model_name":"N2S"})",
       "DEV|A1|B|c|False|N2S"},
      {R"({"dev_id":"A2","name":null})", "DEV|A2||||"},
      {R"({"dev_id":42,"name":["x"]})", "DEV|42|[\"x\"]|||"},
      {R"({"dev_id":"","name":"leer"})", ""},
      {R"({"name":"ohne Kennung"})", ""},
      {R"("01S00C000000001")", ""},
  };
  for (auto& c : cases) EXPECT_EQ(devLine(json::parse(c.entry)), c.line) << c.entry;
}

TEST(Account, HeaderNamesAndBases) {
  EXPECT_EQ(canonicalName("x-bbl-csrf-token"), "X-Bbl-Csrf-Token");
  EXPECT_EQ(canonicalName("X-BBL-OS-Type"), "X-Bbl-Os-Type");
  EXPECT_EQ(apiBaseFor("China"), "https://api.bambulab.cn");
  // The region is compared exactly: "china" in lower case is not the China region and gets the
  // same base as Global.
  EXPECT_EQ(apiBaseFor("china"), "https://api.bambulab.com");
  EXPECT_EQ(apiBaseFor("Global"), "https://api.bambulab.com");
}

TEST(Account, UnknownModeDoesNothing) {
  tvt::eventLog l = tvt::run("account", [](std::stop_token ctx, out o) { runAccount(ctx, o, accCfg{"export"}); });
  // The wait for the end comes first: an empty list of lines proves something only once the flow
  // is over.
  ASSERT_TRUE(l.untilEnd());
  EXPECT_TRUE(l.lines().empty()) << l.dump();
}

// ------------------------------------------------------------------ against the simulated cloud

namespace {

// Each helper fills only the settings its mode needs, and each step is a flow of its own, as when
// a user comes back later with a code. To check the traffic, take mark() before the flow and pass
// it to requests() or sentSince() afterwards.
struct AccountPeer : tvt::cloudTest {
  // Runs one flow to its end; its lines.
  std::vector<std::string> flow(accCfg c) {
    tvt::eventLog l = tvt::run("account", [c](std::stop_token ctx, out o) { runAccount(ctx, o, c); });
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and don't
    // compile in a function that returns one. After 40 seconds the lines so far are returned.
    EXPECT_TRUE(l.untilEnd(std::chrono::seconds(40))) << c.mode << " did not end: " << l.dump();
    return l.lines();
  }
  accCfg login(const std::string& email, const std::string& pass) {
    accCfg c;
    c.mode = "login", c.region = "Global", c.email = email, c.pass = pass;
    return c;
  }
  // The mode decides what the other values mean: "code" takes the code from the e-mail, "resend"
  // gets an empty one, and "tfa" also needs the key that the password sign-in reported.
  accCfg withCode(const std::string& mode, const std::string& email, const std::string& code,
                  const std::string& key = "") {
    accCfg c;
    c.mode = mode, c.region = "Global", c.email = email, c.code = code, c.tfaKey = key;
    return c;
  }
  accCfg pasted(const std::string& token, const std::string& region = "Global") {
    accCfg c;
    c.mode = "token", c.region = region, c.token = token;
    return c;
  }
  // The requests since n whose JSON body or path mentions text.
  json sentSince(int n, const std::string& text) {
    // The text is looked for in the whole dumped record, so a match in a header or the host counts
    // as well. The dump is JSON: text with quotation marks or backslashes would be escaped there
    // and not be found.
    json r = json::array();
    for (auto& e : requests(n))
      if (e.dump().find(text) != std::string::npos) r.push_back(e);
    return r;
  }
  // The full result for an account with two printers. Tests compare the whole list, so the order
  // counts: token, user, printers, then DONE. The password and the pasted token must both lead to
  // exactly these lines.
  std::vector<std::string> annaDone() {
    return {"LOGIN|token|" + token("anna@example.com"), "USER|u_1001",
            "DEV|01S00C000000001|X1C Werkstatt|12345678|True|X1 Carbon",
            "DEV|01P00A000000002|A1 Büro|87654321|False|N2S", "DONE"};
  }
};

}  // namespace

TEST_F(AccountPeer, PasswordSignIn) {
  int n = mark();
  EXPECT_EQ(flow(login("anna@example.com", "Anna-Passwort1")), annaDone());
  // The sign-in is recognised by the address in its body, the printer list by its bearer token,
  // hence the two conditions below. The paths keep the order of sending, so the comparison also
  // proves that nothing else was asked in between.
  json sent = requests(n);
  std::vector<std::string> paths;
  for (auto& e : sent)
    if (e.dump().find("anna@example.com") != std::string::npos ||
        e["headers"].value("authorization", "") == "Bearer " + token("anna@example.com"))
      paths.push_back(e["method"].get<std::string>() + " " + e["host"].get<std::string>() +
                      e["path"].get<std::string>());
  // The token names its user: no profile request.
  EXPECT_EQ(paths, (std::vector<std::string>{"POST api.bambulab.com/v1/user-service/user/login",
                                             "GET api.bambulab.com/v1/iot-service/api/user/bind"}));
  for (auto& e : sent) {
    if (e["path"] != "/v1/user-service/user/login" || e["body"].value("account", "") != "anna@example.com") continue;
    // The body is compared as a whole: a field too many fails just like a missing one, and
    // apiError has to be sent although it is empty.
    EXPECT_EQ(e["body"], json({{"account", "anna@example.com"}, {"apiError", ""}, {"password", "Anna-Passwort1"}}));
    // Header names are lower case in the records. value() with an empty default turns a missing
    // header into a failed comparison instead of an exception.
    const json& h = e["headers"];
    EXPECT_EQ(h.value("user-agent", ""), "bambu_network_agent/01.09.05.01");
    EXPECT_EQ(h.value("accept", ""), "application/json");
    EXPECT_EQ(h.value("content-type", ""), "application/json");
    EXPECT_EQ(h.value("x-bbl-client-name", ""), "OrcaSlicer");
    EXPECT_EQ(h.value("x-bbl-client-type", ""), "slicer");
    EXPECT_EQ(h.value("x-bbl-client-version", ""), "01.09.05.51");
    EXPECT_EQ(h.value("x-bbl-language", ""), "de-DE");
    EXPECT_EQ(h.value("x-bbl-os-type", ""), "windows");
    EXPECT_EQ(h.value("x-bbl-agent-version", ""), "01.09.05.01");
    // There is no token yet at this point, so the sign-in must go out without one.
    EXPECT_FALSE(h.contains("authorization"));
  }

  // The China region asks the API of its own.
  n = mark();
  // The same account with only the region changed; the lambda is called on the spot to edit the
  // settings within the expression.
  EXPECT_EQ(flow([&] {
              accCfg c = login("anna@example.com", "Anna-Passwort1");
              c.region = "China";
              return c;
            }()),
            annaDone());
  for (auto& e : sentSince(n, "anna@example.com")) EXPECT_EQ(e["host"], "api.bambulab.cn");
}

TEST_F(AccountPeer, PasswordRefusedMissingOrAnsweredOddly) {
  using V = std::vector<std::string>;
  // A wrong password and an unknown account give the same message.
  EXPECT_EQ(flow(login("anna@example.com", "falsch")), V{"ERR|Anmeldung abgelehnt - E-Mail oder Passwort falsch?"});
  EXPECT_EQ(flow(login("niemand@example.com", "x")), V{"ERR|Anmeldung abgelehnt - E-Mail oder Passwort falsch?"});
  EXPECT_EQ(flow(login("gabi@example.com", "Gabi-Passwort7")), V{"ERR|Unbekannte Antwort vom Bambu-Server (HTTP 503)"});
  // Status 200 alone is no sign-in: an answer that can't be understood is reported with its
  // status, whatever that is.
  EXPECT_EQ(flow(login("lara@example.com", "Lara-Passwort12")),
            V{"ERR|Unbekannte Antwort vom Bambu-Server (HTTP 200)"});
  EXPECT_EQ(flow(login("fritz@example.com", "Fritz-Passwort6")),
            V{"ERR|Vom Bambu-Schutz (Cloudflare) geblockt - bitte den Weg \"Token aus dem Browser\" nutzen"});

  // Without an e-mail address or a password nothing is sent at all.
  int n = mark();
  EXPECT_EQ(flow(login("leer@example.com", "")), V{"ERR|E-Mail und Passwort eintragen"});
  EXPECT_EQ(flow(login("", "Leer-Passwort")), V{"ERR|E-Mail und Passwort eintragen"});
  // Each of the two flows had one field filled, so each is looked for by the value it did have.
  EXPECT_TRUE(sentSince(n, "leer@example.com").empty());
  EXPECT_TRUE(sentSince(n, "Leer-Passwort").empty());
}

// The simulated cloud reacts by the code: 000000 is expired, 999999 wrong, 111111 a server error,
// and 123456 signs in.
TEST_F(AccountPeer, EmailCodeWithResend) {
  using V = std::vector<std::string>;
  const std::string bert = "bert@example.com";
  EXPECT_EQ(flow(login(bert, "Bert-Passwort2")), V{"LOGIN|code"});
  int n = mark();
  // An expired code makes the flow ask for a new one by itself, so two requests go out: the
  // attempt with the code, then the order for the e-mail.
  EXPECT_EQ(flow(withCode("code", bert, "000000")),
            V{"ERR|Code abgelaufen - ein neuer Code wurde per E-Mail geschickt"});
  json sent = sentSince(n, bert);
  // ASSERT, because the checks below index the second request.
  ASSERT_EQ(sent.size(), 2u) << sent.dump();
  EXPECT_EQ(sent[1]["path"], "/v1/user-service/user/sendemail/code");
  EXPECT_EQ(sent[1]["body"], json({{"email", bert}, {"type", "codeLogin"}}));

  EXPECT_EQ(flow(withCode("code", bert, "999999")), V{"ERR|Code falsch - bitte nochmal eingeben"});
  EXPECT_EQ(flow(withCode("code", bert, "111111")), V{"ERR|Code nicht akzeptiert (HTTP 500)"});

  n = mark();
  EXPECT_EQ(flow(withCode("resend", bert, "")), V{"LOGIN|code"});
  EXPECT_EQ(sentSince(n, bert).size(), 1u);

  // The token comes inside "data" and names no user: the preference has the id.
  n = mark();
  EXPECT_EQ(flow(withCode("code", bert, "123456")),
            (V{"LOGIN|token|" + token(bert), "USER|u_1002", "DEV|01S00C000000001|X1C Werkstatt|12345678|True|X1 Carbon",
               "DONE"}));
  // One matching request is enough; with |= the later ones can't clear the flag again.
  bool askedPreference = false;
  for (auto& e : requests(n))
    askedPreference |= e["path"] == "/v1/design-user-service/my/preference" &&
                       e["headers"].value("authorization", "") == "Bearer " + token(bert);
  EXPECT_TRUE(askedPreference);
}

TEST_F(AccountPeer, RefusedCodeRequestIsNoCodeOnItsWay) {
  using V = std::vector<std::string>;
  const std::string blocked = "Vom Bambu-Schutz (Cloudflare) geblockt - bitte den Weg \"Token aus dem Browser\" nutzen";
  struct {
    std::string email, pass, why;
  } cases[] = {
      {"olga@example.com", "Olga-Passwort14", blocked},
      {"paul@example.com", "Paul-Passwort15", "Bambu-Server antwortet mit HTTP 500"},
  };
  // Both accounts get as far as waiting for a code, but the request for another one is refused,
  // each for a different reason. That reason has to appear in the message, not a claim that an
  // e-mail was sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(flow(login(c.email, c.pass)), V{"LOGIN|code"});
    int n = mark();
    EXPECT_EQ(flow(withCode("resend", c.email, "")), V{"ERR|E-Mail-Code nicht anforderbar: " + c.why});
    EXPECT_EQ(flow(withCode("code", c.email, "000000")),
              V{"ERR|Code abgelaufen - neuer Code nicht anforderbar: " + c.why});
    // One request from the resend and one that the expired code set off.
    EXPECT_EQ(sentSince(n, "sendemail").size(), 2u);
    // The code that did arrive still signs in.
    EXPECT_EQ(flow(withCode("code", c.email, "123456")).back(), "DONE");
  }
}

TEST_F(AccountPeer, AuthenticatorCode) {
  using V = std::vector<std::string>;
  // Signs in with the password and returns the key that the authenticator step needs.
  auto tfaKey = [&](const std::string& email, const std::string& pass) {
    V l = flow(login(email, pass));
    EXPECT_EQ(l.size(), 1u);
    std::string key = l.empty() ? "" : l[0];
    EXPECT_EQ(key.rfind("LOGIN|tfa|tfa-", 0), 0u) << key;
    // "LOGIN|tfa|" is 10 characters long, so the key starts at index 10. The minimum keeps substr
    // from throwing when the line is shorter, as with the empty one after a failed sign-in.
    return key.substr(std::min(key.size(), size_t(10)));
  };

  // The token comes as the web site's cookie; the CSRF cookie went back with its header.
  const std::string carla = "carla@example.com";
  std::string key = tfaKey(carla, "Carla-Passwort3");
  // A refused code doesn't use up the key: the next flow signs in with the same one.
  EXPECT_EQ(flow(withCode("tfa", carla, "000000", key)), V{"ERR|Code aus der Authenticator-App nicht akzeptiert"});
  int n = mark();
  EXPECT_EQ(flow(withCode("tfa", carla, "654321", key)),
            (V{"LOGIN|token|" + token(carla), "USER|u_1003",
               "DEV|01S00C000000001|X1C Werkstatt|12345678|True|X1 Carbon", "DONE"}));
  json sent = requests(n);
  auto post =
      std::find_if(sent.begin(), sent.end(), [&](const json& e) { return e.dump().find(key) != std::string::npos; });
  // The iterator may be dereferenced only after this check. It points into sent, which must stay
  // unchanged until the last use.
  ASSERT_NE(post, sent.end());
  EXPECT_EQ((*post)["host"], "bambulab.com");
  EXPECT_EQ((*post)["body"], json({{"tfaCode", "654321"}, {"tfaKey", key}}));
  std::string csrf = (*post)["headers"].value("x-bbl-csrf-token", "");
  // An empty value has to be ruled out first, as the search below would then match any
  // bbl_csrf_token cookie.
  EXPECT_FALSE(csrf.empty());
  EXPECT_NE((*post)["headers"].value("cookie", "").find("bbl_csrf_token=" + csrf), std::string::npos);

  // The token in the answer; the user only in the profile.
  const std::string dora = "dora@example.com";
  EXPECT_EQ(flow(withCode("tfa", dora, "654321", tfaKey(dora, "Dora-Passwort4"))),
            (V{"LOGIN|token|" + token(dora), "USER|u_1004", "DEV|01P00A000000002|A1 Büro|87654321|False|N2S", "DONE"}));

  // The web site refuses the cookie, sends none, or an empty one: an e-mail code takes over.
  const std::string emil = "emil@example.com";
  // The mark also covers the password sign-in nested in the next call, so the single e-mail
  // request is counted over both flows.
  n = mark();
  EXPECT_EQ(flow(withCode("tfa", emil, "654321", tfaKey(emil, "Emil-Passwort5"))), V{"LOGIN|code"});
  EXPECT_EQ(sentSince(n, "sendemail").size(), 1u);
  for (const char* mode : {"missing", "empty"}) {
    // The key is fetched while the web site still behaves normally; the cookie is changed only for
    // the code step and set back right after it, so the next round starts clean.
    key = tfaKey(carla, "Carla-Passwort3");
    peers.need({{"cmd", "cloudset"}, {"csrf", mode}});
    n = mark();
    EXPECT_EQ(flow(withCode("tfa", carla, "654321", key)), V{"LOGIN|code"}) << mode;
    peers.need({{"cmd", "cloudset"}, {"csrf", "ok"}});
    json s = requests(n);
    // Without a usable cookie the authenticator code must not be posted at all; the flow goes
    // straight to ordering an e-mail code for the same account.
    EXPECT_TRUE(std::none_of(s.begin(), s.end(), [](const json& e) { return e["path"] == "/api/sign-in/tfa"; }))
        << mode;
    EXPECT_TRUE(std::any_of(s.begin(), s.end(), [&](const json& e) {
      return e["path"] == "/v1/user-service/user/sendemail/code" && e["body"].value("email", "") == carla;
    })) << mode;
  }
}

TEST_F(AccountPeer, PastedTokens) {
  using V = std::vector<std::string>;
  const std::string t = token("anna@example.com");
  for (const std::string& form : {t, "\"" + t + "\"", "Bearer " + t, "  \"Bearer " + t + "\"\n"})
    EXPECT_EQ(flow(pasted(form)), annaDone()) << form;
  // Nothing is left after stripping, which has a message of its own. "Bearer" alone does survive
  // the stripping and is refused only later, like an expired token. Both of those carry the AUTH
  // mark, which a blocked request doesn't.
  EXPECT_EQ(flow(pasted(" \"\" ")), V{"ERR|Token ist leer"});
  EXPECT_EQ(flow(pasted("Bearer")), V{"ERR|AUTH|Token ungültig oder abgelaufen"});
  EXPECT_EQ(flow(pasted(info["expired"])), V{"ERR|AUTH|Token ungültig oder abgelaufen"});
  EXPECT_EQ(flow(pasted(info["blocked"])),
            V{"ERR|Vom Bambu-Schutz (Cloudflare) geblockt - bitte den Weg \"Token aus dem Browser\" nutzen"});
}

// An account without printers is still signed in: token and user are reported, then the error,
// then DONE. The error lists the answer's field names and its number of entries.
TEST_F(AccountPeer, PrinterListAnswers) {
  using V = std::vector<std::string>;
  auto viaToken = [&](const char* email) { return flow(pasted(token(email))); };
  EXPECT_EQ(viaToken("hanna@example.com"),
            (V{"LOGIN|token|" + token("hanna@example.com"), "USER|u_1008",
               "ERR|Keine Drucker in diesem Konto gefunden (Antwort: Felder [code,devices,error,message], Einträge 0)",
               "DONE"}));
  // The number counts entries, not usable printers: here there is one entry, yet no DEV line comes
  // from it.
  EXPECT_EQ(viaToken("jan@example.com"),
            (V{"LOGIN|token|" + token("jan@example.com"), "USER|u_1010",
               "ERR|Keine Drucker in diesem Konto gefunden (Antwort: Felder [code,devices,error,message], Einträge 1)",
               "DONE"}));
  // When the user or the printer list can't be had, the error stands alone. No LOGIN line comes
  // before it, so a token is not reported as accepted too early.
  EXPECT_EQ(viaToken("ida@example.com"), V{"ERR|Benutzerkennung (uid) nicht ermittelbar"});
  EXPECT_EQ(viaToken("karl@example.com"), V{"ERR|Druckerliste nicht abrufbar (HTTP 500)"});
}

// The cloud's certificate must come from a trusted authority and name the host; the message names the
// failure but neither the address nor anything sent. The same server with a good certificate answers.
TEST_F(AccountPeer, CertificateChecks) {
  for (const char* cert : {"good", "other", "wrongname"}) {
    int port = peers.need({{"cmd", "http"}, {"tls", true}, {"cert", cert}})["port"];
    // The host, the query and the token are each distinctive text, so that the loop at the end can
    // look for them in the message.
    bambuRes r = bambuDo({}, nullptr, "GET", "https://localhost:" + std::to_string(port) + "/status/204?secret-path",
                         {}, std::nullopt, "geheimes-token");
    if (std::string(cert) == "good") {
      EXPECT_FALSE(r.err) << r.err.text;
      EXPECT_EQ(r.status, 204);
      continue;
    }
    // Status 0 means that no HTTP answer was taken from the server.
    EXPECT_EQ(r.status, 0) << cert;
    const std::string prefix = "Bambu-Server nicht erreichbar (";
    EXPECT_EQ(r.err.text.substr(0, prefix.size()), prefix) << cert << ": " << r.err.text;
    // The prefix ends with an opening bracket. With just the closing one behind it the text would
    // be one character longer, so this demands that a reason stands between the two.
    EXPECT_GT(r.err.text.size(), prefix.size() + 1) << cert;
    for (const char* secret : {"localhost", "secret-path", "geheimes-token"})
      EXPECT_EQ(r.err.text.find(secret), std::string::npos) << cert << ": " << r.err.text;
  }
}
