#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/worker.h"
#include "support.h"

using namespace tv;

namespace {

// Every test starts with an empty queue and a counting wake hook.
struct Queue : ::testing::Test {
  // Shared with the hook: a worker may still call the hook it copied after the test has ended.
  std::shared_ptr<std::atomic<int>> wakeCount = std::make_shared<std::atomic<int>>(0);
  std::atomic<int>& wakes = *wakeCount;
  void SetUp() override {
    drainEvents();
    setWakeFn([c = wakeCount] { (*c)++; });
  }
  void TearDown() override {
    setWakeFn(nullptr);
    drainEvents();
    consumers() = eventConsumers{};
  }
  static workerRef fake(const char* kind) {
    auto w = std::make_shared<worker>();
    w->kind = kind;
    return w;
  }
  static picture pic(uint8_t b) { return std::make_shared<const bytes>(bytes{b}); }
};

}  // namespace

TEST_F(Queue, NewerFrameTakesTheOlderOnesPlace) {
  auto cam = fake("cam");
  postEvent(cam, "FRAME", pic(1), false);
  postEvent(cam, "STATE|connected", nullptr, false);
  postEvent(cam, "FRAME", pic(2), false);
  auto ev = drainEvents();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].line, "FRAME");
  EXPECT_EQ((*ev[0].img)[0], 2);
  EXPECT_EQ(ev[1].line, "STATE|connected");
  EXPECT_EQ(wakes, 1);
}

TEST_F(Queue, OnlyPictureFramesOfTheSameWorkerCoalesce) {
  auto a = fake("cam"), b = fake("ha");
  postEvent(a, "FRAME", pic(1), false);
  postEvent(b, "FRAME", pic(2), false);
  postEvent(a, "FRAME", nullptr, false);     // no picture: appended
  postEvent(a, "COVER|HA|", pic(3), false);  // picture but no frame
  postEvent(a, "COVER|HA|", pic(4), false);
  postEvent(a, "FRAMEX", std::make_shared<const bytes>(), false);  // empty picture still counts
  auto ev = drainEvents();
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].w, a);
  EXPECT_EQ(ev[0].line, "FRAMEX");
  EXPECT_EQ(ev[1].w, b);
  EXPECT_EQ(ev[2].line, "FRAME");
  EXPECT_FALSE(ev[2].img);
  EXPECT_EQ(ev[3].line, "COVER|HA|");
  EXPECT_EQ(ev[4].line, "COVER|HA|");
}

TEST_F(Queue, OneWakeUpPerBatch) {
  auto w = fake("mq");
  postEvent(w, "a", nullptr, false);
  postEvent(w, "b", nullptr, false);
  EXPECT_EQ(wakes, 1);
  drainEvents();
  postEvent(w, "c", nullptr, false);
  EXPECT_EQ(wakes, 2);
}

TEST_F(Queue, DispatchHandsEachEventToItsConsumer) {
  auto probe = fake("probe"), list = fake("halist"), acc = fake("account"), other = fake("mq");
  std::vector<std::string> seen;
  auto& c = consumers();
  c.probeWorker = probe;
  c.haListWorker = list;
  c.accWorker = acc;
  c.probeEvent = [&](const event& e) {
    seen.push_back("probe:" + e.line);
    consumers().probeWorker = nullptr;  // the test ends on its first event
  };
  c.haListEvent = [&](const event& e) { seen.push_back("list:" + e.line); };
  c.accEvent = [&](const event& e) { seen.push_back("acc:" + e.line); };
  c.engineEvent = [&](const event& e) { seen.push_back("engine:" + e.line); };
  postEvent(probe, "PROBE|ok:a|", nullptr, false);
  postEvent(list, "CAM|camera.x|X", nullptr, false);
  postEvent(other, "STATUS|st=IDLE", nullptr, false);
  postEvent(acc, "DONE", nullptr, false);
  postEvent(probe, "", nullptr, true);  // forgotten by now: goes to the engine, which drops it
  dispatchEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"probe:PROBE|ok:a|", "list:CAM|camera.x|X", "engine:STATUS|st=IDLE",
                                            "acc:DONE", "engine:"}));
}

TEST_F(Queue, EventsPostedDuringDispatchWakeAgain) {
  auto w = fake("mq");
  consumers().engineEvent = [&](const event& e) {
    if (e.line == "first") postEvent(w, "second", nullptr, false);
  };
  postEvent(w, "first", nullptr, false);
  dispatchEvents();
  EXPECT_EQ(wakes, 2);
  auto ev = drainEvents();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].line, "second");
}

TEST_F(Queue, WorkerPostsLinesPicturesAndItsEndLast) {
  auto w = startWorker("cam", [](std::stop_token, out o) {
    o.line("STATE|connecting");
    o.image("FRAME", bytes{0xFF, 0xD8});
    o.err("kaputt|wirklich\n");
  });
  EXPECT_EQ(w->kind, "cam");
  auto ev = tvt::collectUntilEnd(w);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].line, "STATE|connecting");
  EXPECT_EQ(ev[1].img->size(), 2u);
  EXPECT_EQ(ev[2].line, "ERR|kaputt wirklich");
  EXPECT_TRUE(ev[3].end);
  EXPECT_EQ(ev[3].line, "");
  EXPECT_FALSE(ev[3].img);
}

TEST_F(Queue, AFaultEndsOnlyThatWorker) {
  auto w = startWorker("mq", [](std::stop_token, out) { throw std::runtime_error("bad|thing"); });
  auto ev = tvt::collectUntilEnd(w);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].line, "ERR|interner Fehler: bad thing");
  EXPECT_TRUE(ev[1].end);
}

TEST_F(Queue, ACancelledWorkerDeliversOnlyItsEnd) {
  tvt::gate started, cancelled;
  auto w = startWorker("mq", [&](std::stop_token ctx, out o) {
    o.line("before");
    started.signal();
    cancelled.wait();
    o.line("after");
    o.image("FRAME", bytes{1});
    throw std::runtime_error("suppressed too");
  });
  started.wait();
  w->stop();
  w->stop();  // harmless twice
  cancelled.signal();
  auto ev = tvt::collectUntilEnd(w);
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].line, "before");
  EXPECT_TRUE(ev[1].end);
  stop(nullptr);  // a missing worker: nothing happens
}

TEST_F(Queue, ConcurrentPostersLoseNothing) {
  constexpr int threads = 4, each = 2000;
  std::vector<workerRef> ws;
  for (int t = 0; t < threads; t++) {
    ws.push_back(startWorker("mq", [](std::stop_token, out o) {
      for (int i = 0; i < each; i++) {
        o.line("STATUS|n=" + std::to_string(i));
        o.image("FRAME", bytes{uint8_t(i)});
      }
    }));
  }
  int lines = 0, ends = 0, frames = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ends < threads && std::chrono::steady_clock::now() < until) {
    for (auto& e : drainEvents()) {
      if (e.end) ends++;
      else if (e.img) frames++;
      else lines++;
    }
  }
  EXPECT_EQ(ends, threads);
  EXPECT_EQ(lines, threads * each);
  EXPECT_GE(frames, threads);  // at least the last frame of each worker
  EXPECT_LE(frames, threads * each);
}

TEST(Tasks, SleepEndsAtCancellation) {
  std::stop_source s;
  EXPECT_TRUE(sleepCtx(s.get_token(), std::chrono::milliseconds(20)));
  auto t0 = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.request_stop();
  });
  EXPECT_FALSE(sleepCtx(s.get_token(), std::chrono::seconds(30)));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_FALSE(sleepCtx(s.get_token(), std::chrono::seconds(30)));  // already cancelled
}

TEST(Tasks, CloseOnCancel) {
  {
    std::stop_source s;
    std::atomic<int> closed{0};
    auto done = closeOnCancel(s.get_token(), [&] { closed++; });
    s.request_stop();
    EXPECT_EQ(closed, 1);
    done();
    done();
  }
  {
    std::stop_source s;
    std::atomic<int> closed{0};
    auto done = closeOnCancel(s.get_token(), [&] { closed++; });
    done();
    done();
    s.request_stop();
    EXPECT_EQ(closed, 0);  // ended before the cancellation: the connection is left alone
  }
  {
    std::stop_source s;
    s.request_stop();
    std::atomic<int> closed{0};
    auto done = closeOnCancel(s.get_token(), [&] { closed++; });
    EXPECT_EQ(closed, 1);  // already cancelled: closed at once
    done();
  }
}
