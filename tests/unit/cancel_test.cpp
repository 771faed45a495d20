#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "core/worker.h"
#include "support.h"

using namespace tv;

// The cancelling thread runs the wake-up of sleepCtx while the sleeper already returns and unregisters
// it; that hand-over must never leave the sleeper waiting.
TEST(Tasks, CancellingSleepersNeverHangs) {
  auto done = std::make_shared<tvt::gate>();
  std::thread([done] {
    for (int i = 0; i < 1000; i++) {
      std::stop_source src;
      std::thread t([tok = src.get_token()] { sleepCtx(tok, 30s); });
      if (i % 2) std::this_thread::sleep_for(std::chrono::microseconds(i % 300));
      src.request_stop();
      t.join();
    }
    done->signal();
  }).detach();
  EXPECT_TRUE(done->wait(std::chrono::seconds(120)));
}
