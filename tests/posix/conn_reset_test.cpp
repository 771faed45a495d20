// How the end of a connection reads on Linux, where a reset is reported to only one call.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/conn.h"

using namespace tv;
using namespace std::chrono_literals;

namespace {

// A listener on a free loopback port; accept() gives the server side of one connection.
struct listener {
  int fd = -1;
  int port = 0;
  listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
  }
  ~listener() { ::close(fd); }
  int accept() { return ::accept(fd, nullptr, nullptr); }
};

}  // namespace

TEST(ConnEnd, ResetStaysAResetWhenAWriteSawItFirst) {
  for (bool reset : {false, true}) {
    listener l;
    ASSERT_NE(l.port, 0);
    auto d = dialTcp({}, "127.0.0.1", l.port, 2s);
    ASSERT_TRUE(d.c) << d.err.text;
    int s = l.accept();
    ASSERT_GE(s, 0);
    if (reset) {
      linger lg{1, 0};
      ::setsockopt(s, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    ::close(s);
    std::this_thread::sleep_for(100ms);  // the FIN or the reset has arrived

    ioErr w = d.c->write(std::string_view("x"));
    if (reset) {
      EXPECT_EQ(w.k, netErr::net) << w.text;
    }
    uint8_t buf[8];
    ioRes r = d.c->read(buf);
    EXPECT_EQ(r.err.k, reset ? netErr::net : netErr::eof) << "reset " << reset << ": " << r.err.text;
    d.c->close();
  }
}
