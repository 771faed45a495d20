// The sign-in dialog's decisions, without any window: what the account worker's lines leave behind,
// what Enter starts, and how a completed sign-in goes into the settings and restarts the connections.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace tv {

struct engine;
struct iniStore;

// What the account worker delivered in one run.
struct signIn {
  std::string token, user;
  std::vector<accDev> devs;

  // Takes "LOGIN|token|", "USER|" and "DEV|" lines (a "DEV|" line with fewer than its five fields is
  // ignored); true when the line was one of them.
  bool take(std::string_view line);
  // A token, a user name and at least one printer.
  bool complete() const { return !token.empty() && !user.empty() && !devs.empty(); }
};

// What Enter starts in the dialog: "code" while a code is asked for and typed, "token" when only a token
// is pasted (no password), else "login".
std::string enterAction(std::string_view codeMode, std::string_view code, std::string_view token,
                        std::string_view pass);

// A completed sign-in into the live settings and the file: token, user name, e-mail (empty after a pasted
// token), region and the account's printers; then every connection starts anew, without the old picture
// and with the cloud allowed again. The number of printers added.
int signInApply(engine& e, iniStore& store, const signIn& r, const std::string& email, const std::string& region);

// The notice after a sign-in.
std::string signInNotice(size_t printers, int added);

}  // namespace tv
