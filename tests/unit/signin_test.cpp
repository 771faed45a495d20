// The sign-in dialog's decisions: the worker's lines it keeps, what Enter starts, and a completed
// sign-in going into the settings, the file and the connections.
#include <gtest/gtest.h>

#include "engine_rig.h"
#include "settings_support.h"
#include "view/signin.h"

using namespace tv;

TEST(SignIn, TakesTheWorkersLines) {
  signIn r;
  EXPECT_TRUE(r.take("LOGIN|token|abc|def"));  // a token is taken as it came
  EXPECT_TRUE(r.take("USER|u_1001"));
  EXPECT_FALSE(r.complete());
  EXPECT_TRUE(r.take("DEV|01S00C000000001|X1C|12345678|True|X1 Carbon"));
  EXPECT_TRUE(r.take("DEV|01P00A000000002|A1|87654321|False|"));
  EXPECT_TRUE(r.take("DEV|SHORT|name|code|True"));  // one field short: ignored
  EXPECT_TRUE(r.take("DEV|LONG|n|c|o|m|extra"));
  EXPECT_FALSE(r.take("LOGIN|code"));
  EXPECT_FALSE(r.take("DONE"));
  EXPECT_FALSE(r.take("ERR|USER|x"));
  EXPECT_EQ(r.token, "abc|def");
  EXPECT_EQ(r.user, "u_1001");
  ASSERT_EQ(r.devs.size(), 3u);
  EXPECT_EQ(r.devs[0].serial, "01S00C000000001");
  EXPECT_EQ(r.devs[0].model, "X1 Carbon");
  EXPECT_EQ(r.devs[1].online, "False");
  EXPECT_EQ(r.devs[1].model, "");
  EXPECT_EQ(r.devs[2].model, "m");
  EXPECT_TRUE(r.complete());
}

TEST(SignIn, WhatEnterStarts) {
  struct {
    const char *mode, *code, *token, *pass, *action;
  } cases[] = {
      {"code", "123 456", "", "pw", "code"},
      {"tfa", "654321", "tok", "", "code"},
      {"code", "  ", "tok", "", "token"},  // a blank code does not count
      {"", "123456", "tok", "", "token"},  // no code asked for
      {"", "", "tok", "pw", "login"},      // a password wins over a pasted token
      {"", "", " ", "", "login"},
      {"", "", "", "", "login"},
  };
  for (auto& c : cases)
    EXPECT_EQ(enterAction(c.mode, c.code, c.token, c.pass), c.action) << c.mode << c.code << c.token;
}

TEST(SignIn, ApplyStoresMergesAndRestarts) {
  tvt::fakeSeal seal;
  tvt::memIni st;
  tvt::rig r;
  r.e.clAuthBad = true;
  r.e.frame = tvt::pic(200);
  r.e.frameAt = r.t;
  const int64_t seq = r.e.frameSeq;
  signIn in;
  in.token = "eyJ.tok.en";
  in.user = "u_1001";
  in.devs = {{"01S00A000000001", "Konto X1C", "11112222", "True", "X1 Carbon"},
             {"01P00C000000003", "Konto A1", "33334444", "False", "A1"}};

  EXPECT_EQ(signInApply(r.e, st, in, "", "China"), 1);
  EXPECT_EQ(signInNotice(in.devs.size(), 1), "Angemeldet · 2 Drucker, 1 neu");
  EXPECT_EQ(signInNotice(1, 0), "Angemeldet · 1 Drucker");

  EXPECT_EQ(r.s.token, "eyJ.tok.en");
  EXPECT_EQ(r.s.user, "u_1001");
  EXPECT_EQ(r.s.email, "");
  EXPECT_EQ(r.s.region, "China");
  ASSERT_EQ(r.s.prn.size(), 3u);
  EXPECT_EQ(r.s.prn[0].name, "P1");
  EXPECT_EQ(r.s.prn[0].code, "11112222");
  EXPECT_EQ(r.s.prn[2].name, "Konto A1");
  // The file: the token only protected, the new printer written.
  std::string stored = st.get("Konto", "Token", "");
  EXPECT_EQ(stored.rfind("dpapi:", 0), 0u) << stored;
  EXPECT_EQ(secretDecode(stored), "eyJ.tok.en");
  EXPECT_EQ(st.get("Konto", "Benutzer", ""), "u_1001");
  EXPECT_EQ(st.get("Konto", "Region", ""), "China");
  EXPECT_EQ(st.get("Allgemein", "Anzahl", ""), "3");
  EXPECT_EQ(st.get("Drucker_3", "Seriennummer", ""), "01P00C000000003");
  EXPECT_EQ(secretDecode(st.get("Drucker_3", "AccessCode", "")), "33334444");
  // The connections start anew for the active printer, without the old picture, the cloud allowed again.
  EXPECT_FALSE(r.e.clAuthBad);
  EXPECT_EQ(r.e.frame, nullptr);
  EXPECT_EQ(r.e.frameSeq, seq + 1);
  EXPECT_GT(r.titles, 0);
  r.command("run cam mq");
  r.command("arg mq pw 11112222");
}
