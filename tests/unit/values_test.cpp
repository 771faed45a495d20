/*
 * Pins down how JSON values of any type become text, numbers and lists, how ages of moments are
 * computed, and what the start-up expressions match. The tests hand fixed inputs to the helpers
 * and compare exact results, so they need no peer or thread and no order among themselves. One
 * table feeds toFloat, toInt and num together: toInt may refuse what toFloat accepts, and num
 * gives text just where toInt succeeds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/patterns.h"
#include "core/values.h"

using namespace tv;

TEST(Values, CleanTurnsAnyValueIntoOneLine) {
  // Lines such as ERR|STOP| use the bar as separator, so one inside a value would read as a
  // further field.
  EXPECT_EQ(clean(json("Benchy|Teil\r\n ")), "Benchy Teil");
  EXPECT_EQ(clean(json(true)), "True");
  EXPECT_EQ(clean(json(false)), "False");
  EXPECT_EQ(clean(json(12.50)), "12.5");
  EXPECT_EQ(clean(json(30)), "30");
  EXPECT_EQ(clean(json(0.1)), "0.1");
  EXPECT_EQ(clean(json()), "");
  EXPECT_EQ(clean("  a|b  "), "a b");
  // Large and tiny numbers stay in plain decimal, never with an exponent.
  EXPECT_EQ(clean(json(1e21)), "1000000000000000000000");
  EXPECT_EQ(clean(json(1.5e-7)), "0.00000015");
  EXPECT_EQ(clean(json(-3)), "-3");
  // Objects are written out as compact JSON first, and the bar is replaced even inside their
  // strings.
  EXPECT_EQ(clean(json::parse(R"({"a":"x|y"})")), R"({"a":"x y"})");
}

TEST(Values, NumbersFromPeers) {
  // Where iOk is false, i must be 0 and num empty, because the loop compares them regardless; f is
  // ignored when fOk is false.
  struct row {
    json in;
    bool fOk;
    double f;
    bool iOk;
    int64_t i;
    std::string num;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. -0.4 gives 0, without a minus sign
  // in the text. 2^53 itself still converts, while 2^64-1 is accepted only as a float.
  const row rows[] = {
      {json(" 2.5 "), true, 2.5, true, 3, "3"},
      {json("-2.5"), true, -2.5, true, -3, "-3"},
      {json(21.6), true, 21.6, true, 22, "22"},
      {json(42), true, 42, true, 42, "42"},
      {json("12"), true, 12, true, 12, "12"},
      {json("+7"), true, 7, true, 7, "7"},
      {json(true), true, 1, true, 1, "1"},
      {json(false), true, 0, true, 0, "0"},
      {json("abc"), false, 0, false, 0, ""},
      {json("12abc"), false, 0, false, 0, ""},
      {json(""), false, 0, false, 0, ""},
      {json("   "), false, 0, false, 0, ""},
      {json("inf"), false, 0, false, 0, ""},
      {json("NaN"), false, 0, false, 0, ""},
      {json("1e400"), false, 0, false, 0, ""},
      {json("++1"), false, 0, false, 0, ""},
      {json(), false, 0, false, 0, ""},
      {json::array({1}), false, 0, false, 0, ""},
      {json::object(), false, 0, false, 0, ""},
      {json(inf), false, 0, false, 0, ""},
      {json(nan), false, 0, false, 0, ""},
      // Beyond 2^53 a double is no longer an exact integer: refuse rather than convert.
      {json(1e300), true, 1e300, false, 0, ""},
      {json(9007199254740992.0), true, 9007199254740992.0, true, 9007199254740992LL, "9007199254740992"},
      {json(18446744073709551615ULL), true, 18446744073709551615.0, false, 0, ""},
      {json(-0.4), true, -0.4, true, 0, "0"},
  };
  for (const auto& r : rows) {
    // Infinity and NaN both show up as null in this trace, since JSON has no notation for them.
    SCOPED_TRACE(r.in.dump());
    auto f = toFloat(r.in);
    EXPECT_EQ(f.ok, r.fOk);
    EXPECT_DOUBLE_EQ(f.n, r.fOk ? r.f : 0.0);
    auto i = toInt(r.in);
    EXPECT_EQ(i.ok, r.iOk);
    EXPECT_EQ(i.n, r.i);
    EXPECT_EQ(num(r.in), r.num);
  }
}

TEST(Values, TextHelpers) {
  EXPECT_EQ(toStr(json("x y")), "x y");
  EXPECT_EQ(toStr(json(true)), "True");
  EXPECT_EQ(toStr(json(1.25)), "1.25");
  EXPECT_EQ(toStr(json()), "");
  EXPECT_EQ(toStr(json::array()), "");
  // Unlike clean, strip also removes the whitespace between characters.
  EXPECT_EQ(strip(" a b\tc\r\n"), "abc");
  EXPECT_EQ(atoiDef(" 42 ", 7), 42);
  EXPECT_EQ(atoiDef("-3", 7), -3);
  EXPECT_EQ(atoiDef("+3", 7), 3);
  // The whole text has to be a number; leading digits alone give the default, and so does a value
  // too large to hold.
  EXPECT_EQ(atoiDef("4x", 7), 7);
  EXPECT_EQ(atoiDef("", 7), 7);
  EXPECT_EQ(atoiDef("99999999999999999999999", 7), 7);
  EXPECT_EQ(itoa(-12), "-12");
}

TEST(Values, SinceOfTheZeroMomentIsOlderThanAnyLimit) {
  moment now = clock::now();
  EXPECT_GT(since(moment{}, now), std::chrono::seconds(600));
  // A default moment is a special case: the result is 2^62 ticks whatever now is, not the distance
  // from the clock's epoch.
  EXPECT_EQ(since(moment{}, now), duration(int64_t(1) << 62));
  EXPECT_EQ(since(now - 5s, now), duration(5s));
}

TEST(Values, ListsWhereOneIsExpected) {
  EXPECT_EQ(listOf(json()).size(), 0u);
  EXPECT_EQ(listOf(json::parse("[1,2]")).size(), 2u);
  json obj = json::parse(R"({"a":1})");
  auto one = listOf(obj);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one[0]->is_object());
  // A value that is not an object yields null here, where the JSON library's own at would throw.
  EXPECT_TRUE(at(json(5), "x").is_null());
  EXPECT_EQ(at(json::parse(R"({"x":3})"), "x"), 3);
}

TEST(Patterns, StartUpExpressions) {
  const auto& p = rx();
  EXPECT_TRUE(std::regex_search("Server returned 401 Unauthorized", p.reAuthText));
  EXPECT_TRUE(std::regex_search("Connection REFUSED", p.reNetText));
  EXPECT_TRUE(std::regex_match("Drucker 12", p.reDefaultName));
  EXPECT_TRUE(std::regex_match("Mein Drucker", p.reDefaultName));
  // regex_match demands the whole text, so a known beginning is not enough.
  EXPECT_FALSE(std::regex_match("Mein Drucker 2", p.reDefaultName));
  EXPECT_TRUE(std::regex_match("192.168.1.50", p.reIPv4));
  EXPECT_FALSE(std::regex_match("192.168.1", p.reIPv4));
  std::smatch m;
  // Named because the matches point into it; regex_search refuses a temporary together with match
  // results.
  std::string msg = R"({"entity_id" :  "sensor.x1c_print_status","state":"running"})";
  ASSERT_TRUE(std::regex_search(msg, m, p.reEntityId));
  EXPECT_EQ(m[1], "sensor.x1c_print_status");
  EXPECT_TRUE(std::regex_search("FF6A13FF", p.reHexColour));
  EXPECT_TRUE(std::regex_search("HT1", p.reAmsName));
  EXPECT_FALSE(std::regex_search("1.2", p.reAmsName));
  EXPECT_TRUE(std::regex_search("camera.x1c_kamera", p.reCamEntity));
  EXPECT_TRUE(std::regex_search("image.x1c_titelbild", p.reCoverEntity));
  // Adding or removing a key means changing this count too.
  EXPECT_EQ(p.haEntityKeys.size(), 21u);
  EXPECT_EQ(listSepReplacer("PLA,Basic;X"), "PLA Basic X");
}
