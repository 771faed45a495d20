// Protection of secrets with the Windows data-protection API.
#include <gtest/gtest.h>

#include "core/protect.h"
#include "settings/secret.h"
#include "unit/settings_support.h"

using namespace tv;

// Round-trips texts through dpapi, where true seals and false unseals, and checks that empty or
// altered input gives nullopt. The last test installs the same calls as protectFn and unprotectFn,
// so secretEncode and secretDecode run on real sealing.
TEST(Dpapi, ProtectsAndUnprotectsForTheCurrentUser) {
  // The explicit length 3 keeps the leading zero byte; without it the string would be empty, which
  // dpapi refuses.
  const std::string texts[] = {"12345678", "x", "Zugang äöü 東京", std::string("\0\x01\xff", 3),
                               std::string(5000, 'T')};
  for (auto& t : texts) {
    auto sealed = dpapi(t, true);
    ASSERT_TRUE(sealed) << t.size();
    EXPECT_GT(sealed->size(), t.size());
    // Texts of one or three bytes could turn up in the sealed bytes by chance.
    if (t.size() > 3) {
      EXPECT_EQ(sealed->find(t), std::string::npos) << "the text stands in clear";
    }
    auto plain = dpapi(*sealed, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, t);
  }
}

TEST(Dpapi, RefusesEmptyDamagedAndForeignData) {
  EXPECT_EQ(dpapi("", true), std::nullopt);
  EXPECT_EQ(dpapi("", false), std::nullopt);
  EXPECT_EQ(dpapi("not protected at all", false), std::nullopt);
  auto sealed = dpapi("12345678", true);
  ASSERT_TRUE(sealed);
  std::string damaged = *sealed;
  // One flipped bit leaves the length unchanged, so only a check of the content can refuse it.
  damaged[damaged.size() - 5] ^= 0x40;
  EXPECT_EQ(dpapi(damaged, false), std::nullopt);
  EXPECT_EQ(dpapi(sealed->substr(0, sealed->size() / 2), false), std::nullopt);
}

TEST(Dpapi, AsTheSecretHooks) {
  tvt::fakeSeal keep;  // restores the hooks afterwards
  protectFn = [](const std::string& b) { return dpapi(b, true); };
  unprotectFn = [](const std::string& b) { return dpapi(b, false); };
  auto stored = secretEncode("12345678");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->starts_with("dpapi:"));
  // The search starts at 6, past "dpapi:", whose own d and a would match.
  EXPECT_EQ(stored->find_first_of("abcdef", 6), std::string::npos) << "upper-case digits";
  EXPECT_EQ(secretDecode(*stored), "12345678");
  std::string lower = *stored;
  for (size_t i = 6; i < lower.size(); i++) lower[i] = char(std::tolower(static_cast<unsigned char>(lower[i])));
  EXPECT_EQ(secretDecode(lower), "12345678");
  EXPECT_NE(secretEncode("12345678"), stored) << "each protection differs";
  EXPECT_EQ(secretDecode(tvt::foreignSecret()), "");
  // 400 digits make 200 bytes: valid hex, but no sealed data.
  EXPECT_EQ(secretDecode("dpapi:" + std::string(400, '0')), "");
}
