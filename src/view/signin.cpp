/*
 * Collects the account worker's lines in a signIn, chooses the action for Enter and carries a
 * finished sign-in into the engine. take is called line by line; signInApply does not check
 * complete() itself, so the caller has to.
 */
#include "view/signin.h"

#include "core/values.h"
#include "engine/engine.h"

namespace tv {

bool signIn::take(std::string_view line) {
  if (line.starts_with("LOGIN|token|")) {
    token = std::string(line.substr(12));
  } else if (line.starts_with("USER|")) {
    user = std::string(line.substr(5));
  } else if (line.starts_with("DEV|")) {
    std::vector<std::string> f;
    size_t i = 0;
    for (;;) {
      size_t j = line.find('|', i);
      f.emplace_back(line.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
      if (j == std::string_view::npos) break;
      i = j + 1;
    }
    // f[0] is the "DEV" prefix, so five fields make six parts; empty fields count and further ones
    // are ignored.
    if (f.size() >= 6) devs.push_back({f[1], f[2], f[3], f[4], f[5]});
  } else {
    return false;
  }
  return true;
}

std::string enterAction(std::string_view codeMode, std::string_view code, std::string_view token,
                        std::string_view pass) {
  if (!codeMode.empty() && !trimSpace(code).empty()) return "code";
  if (!trimSpace(token).empty() && pass.empty()) return "token";
  return "login";
}

int signInApply(engine& e, iniStore& store, const signIn& r, const std::string& email, const std::string& region) {
  settings& s = e.s;
  s.token = r.token;
  s.user = r.user;
  s.email = email;
  s.region = region;
  e.clAuthBad = false;
  int added = s.merge(r.devs);
  s.savePrinters(store);
  s.saveAccount(store);
  e.frame = nullptr;
  e.frameSeq++;
  e.frameAt = {};
  // Comes after the settings are replaced and saved and the old frame is dropped, so the restart
  // finds the new account.
  e.helpersStart();
  e.titleFn();
  return added;
}

std::string signInNotice(size_t printers, int added) {
  std::string t = "Angemeldet · " + itoa(int64_t(printers)) + " Drucker";
  if (added > 0) t += ", " + itoa(added) + " neu";
  return t;
}

}  // namespace tv
