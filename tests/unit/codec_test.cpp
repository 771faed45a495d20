// Base64 in both alphabets and SHA-1 from the platform's crypto.
#include <gtest/gtest.h>

#include "core/codec.h"
#include "support.h"

using namespace tv;

using tvt::text;

TEST(Codec, Base64AndSha1) {
  EXPECT_EQ(base64(std::string_view("")), "");
  EXPECT_EQ(base64(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64(std::string_view("foo")), "Zm9v");
  // Splits into the six-bit values 62, 63, 62, 63, the two on which the alphabets differ: + and /
  // against - and _.
  const uint8_t raw[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64(raw), "+/+/");
  EXPECT_EQ(base64(raw, true), "-_-_");
  bytes out;
  ASSERT_TRUE(unbase64("eyJ1aWQiOjEyM30", out));  // URL-safe, no padding
  EXPECT_EQ(text(out), "{\"uid\":123}");
  // One character carries six bits, too few for a byte; the $ below is in neither alphabet.
  EXPECT_FALSE(unbase64("a", out));
  EXPECT_FALSE(unbase64("ab$d", out));
  auto d = sha1(std::string_view("abc"));
  EXPECT_EQ(base64(d), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}
