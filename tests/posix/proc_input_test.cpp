// A child's standard input: the given bytes, then its end; without them, an empty input.
#include <gtest/gtest.h>

#include "core/proc.h"

using namespace tv;

namespace {

// What /bin/cat writes back for the input.
std::string echoed(const std::string& input) {
  auto r = startProc({"/bin/cat", {}, [](std::span<const uint8_t>) {}, input});
  EXPECT_TRUE(r.p) << r.err;
  if (!r.p) return "(not started)";
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    auto n = r.p->read(buf);
    if (n.err) break;
    out.append(reinterpret_cast<char*>(buf), n.n);
  }
  EXPECT_TRUE(r.p->wait(10s));
  r.p->finish();
  return out;
}

}  // namespace

TEST(ProcInput, GivenBytesThenTheEnd) {
  EXPECT_EQ(echoed("ffconcat version 1.0\nfile 'x'\n"), "ffconcat version 1.0\nfile 'x'\n");
  EXPECT_EQ(echoed(std::string(procInputMax, 'a')), std::string(procInputMax, 'a'));
  EXPECT_EQ(echoed(""), "");
  auto r = startProc({"/bin/cat", {}, [](std::span<const uint8_t>) {}, std::string(procInputMax + 1, 'a')});
  EXPECT_FALSE(r.p);
  EXPECT_TRUE(r.pipeFailed);
}
