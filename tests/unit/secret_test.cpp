#include <gtest/gtest.h>

#include "settings/secret.h"
#include "settings_support.h"

using namespace tv;
using namespace tvt;

TEST(Secret, WithoutProtectionNothingIsStored) {
  // The hooks' defaults: no protection installed, so a secret can neither be stored nor read.
  EXPECT_EQ(secretEncode(""), std::optional<std::string>(""));
  EXPECT_EQ(secretEncode("12345678"), std::nullopt);
  EXPECT_EQ(secretDecode("dpapi:4142"), "");
  EXPECT_EQ(secretDecode("plain-old-code"), "plain-old-code");
}

TEST(Secret, EncodeWritesPrefixAndUpperCaseHex) {
  fakeSeal seal;
  protectFn = [](const std::string&) { return std::optional<std::string>(std::string("\x00\x0f\xab\xff", 4)); };
  EXPECT_EQ(secretEncode("x"), std::optional<std::string>("dpapi:000FABFF"));
  protectFn = [](const std::string&) { return std::optional<std::string>(""); };
  EXPECT_EQ(secretEncode("x"), std::nullopt) << "no protected bytes is no protection";
}

TEST(Secret, RoundTripOfAnyText) {
  fakeSeal seal;
  const std::string texts[] = {"12345678", "Q", "Zugang: äöü 東京 \xF0\x9F\x94\x91", std::string("\0\x01\xff|\r\n", 6),
                               std::string(3000, 'T')};
  for (auto& t : texts) {
    auto stored = secretEncode(t);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->starts_with("dpapi:"));
    EXPECT_EQ(stored->find(t), std::string::npos) << "the text stands in clear";
    EXPECT_EQ(secretDecode(*stored), t);
  }
}

TEST(Secret, DecodeOfStoredForms) {
  fakeSeal seal;
  struct row {
    std::string stored, text;
  };
  const row rows[] = {
      {"", ""},
      {"dpapi:", ""},                    // prefix without data
      {"dpapi:54561B", "A"},             // our own protection of "A"
      {"dpapi:54561b", "A"},             // lower-case digits
      {"dpapi:54561", ""},               // odd number of digits
      {"dpapi:5456ZZ", ""},              // not hexadecimal
      {"dpapi: 54561B", ""},             // blank inside
      {foreignSecret(), ""},             // protected for another user
      {"DPAPI:54561B", "DPAPI:54561B"},  // the prefix is case-sensitive: an old plain value
      {"12345678", "12345678"},          // plain value of an older version
  };
  for (auto& r : rows) EXPECT_EQ(secretDecode(r.stored), r.text) << r.stored;
}
