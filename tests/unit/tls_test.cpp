/*
 * Checks how an address is written as text and which hosts count as IP literals, without opening a
 * connection.
 */
#include <gtest/gtest.h>

#include "core/tls.h"

using namespace tv;

TEST(Tls, AddressText) {
  EXPECT_EQ(addrText("192.168.1.20", 8883), "192.168.1.20:8883");
  // Brackets keep the port's colon apart from the address's own.
  EXPECT_EQ(addrText("fe80::1", 6000), "[fe80::1]:6000");
  EXPECT_EQ(addrText("eu.mqtt.example", 8883), "eu.mqtt.example:8883");
}

TEST(Tls, IPLiteralsSendNoServerName) {
  for (auto h : {"192.168.1.20", "127.0.0.1", "0.0.0.0", "fe80::1", "::1", "fe80::1%eth0", "::ffff:10.0.0.1"})
    EXPECT_TRUE(isIPLiteral(h)) << h;
  for (auto h : {"", "printer", "localhost", "192.168.1", "192.168.1.256", "1.2.3.4.5", "a.b.c.d", "10.0.0.1x"})
    EXPECT_FALSE(isIPLiteral(h)) << h;
}
