// The queue between a reader task and its worker: bounds by count and by bytes, close and done, the
// consumer's deadline and cancellation, and a reader task's end and its faults.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/queue.h"
#include "support.h"

using namespace tv;

namespace {

using textQueue = boundedQueue<std::string>;

moment in(duration d) { return clock::now() + d; }

// A producer on its own thread that counts the pushes that returned.
struct producer {
  std::atomic<int> pushed{0}, refused{0};
  std::thread t;
  producer(textQueue& q, std::vector<std::string> items) {
    t = std::thread([this, &q, items = std::move(items)] {
      for (auto& s : items) {
        if (!q.push(s)) {
          refused++;
          return;
        }
        pushed++;
      }
    });
  }
  ~producer() { t.join(); }
  // Waits until the count is reached; then gives the producer a moment to show that it goes no further.
  void settlesAt(int n) {
    for (int i = 0; i < 2000 && pushed < n; i++) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pushed, n);
  }
};

std::string popped(textQueue& q) {
  std::string s;
  EXPECT_EQ(q.pop(s, {}, in(5s)), textQueue::got::item);
  return s;
}

}  // namespace

TEST(QueueBounded, CountBoundHoldsTheProducerBack) {
  textQueue q(2);
  producer p(q, {"a", "b", "c", "d"});
  p.settlesAt(2);
  EXPECT_EQ(popped(q), "a");
  p.settlesAt(3);
  EXPECT_EQ(popped(q), "b");
  EXPECT_EQ(popped(q), "c");
  EXPECT_EQ(popped(q), "d");
  std::string s;
  EXPECT_EQ(q.pop(s, {}, in(20ms)), textQueue::got::timeout);
}

TEST(QueueBounded, ByteBoundAndOneLargeItemAlone) {
  // Ten bytes at most; an item larger than that still goes into an empty queue, alone.
  textQueue q(100, 10, [](const std::string& s) { return s.size(); });
  producer p(q, {"123456", "1234", "x", std::string(100, 'L'), "y"});
  p.settlesAt(2);  // 6 + 4: the third byte waits
  EXPECT_EQ(popped(q), "123456");
  p.settlesAt(3);  // 4 + 1; the large one waits for an empty queue
  EXPECT_EQ(popped(q), "1234");
  p.settlesAt(3);
  EXPECT_EQ(popped(q), "x");
  p.settlesAt(4);  // alone, and nothing joins it: 100 + 1 is over the bound
  EXPECT_EQ(popped(q).size(), 100u);
  p.settlesAt(5);
  EXPECT_EQ(popped(q), "y");
}

TEST(QueueBounded, CloseAndDone) {
  {
    // Closed: the consumer takes what is queued, then sees the end; a push after it is refused.
    textQueue q(4);
    ASSERT_TRUE(q.push("a"));
    q.close();
    EXPECT_FALSE(q.push("b"));
    EXPECT_EQ(popped(q), "a");
    std::string s;
    EXPECT_EQ(q.pop(s, {}, in(5s)), textQueue::got::closed);
    EXPECT_EQ(q.pop(s, {}, in(5s)), textQueue::got::closed);
  }
  {
    // A fault of the producer reaches the consumer after the items before it.
    textQueue q(4);
    ASSERT_TRUE(q.push("a"));
    q.close(std::make_exception_ptr(std::runtime_error("kaputt")));
    EXPECT_EQ(popped(q), "a");
    std::string s;
    EXPECT_THROW(
        try { q.pop(s, {}, in(5s)); } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "kaputt");
          throw;
        },
        std::runtime_error);
  }
  {
    // Done: a producer waiting on a full queue is let go, and so is every later push.
    textQueue q(1);
    producer p(q, {"a", "b", "c"});
    p.settlesAt(1);
    q.done();
    for (int i = 0; i < 2000 && !p.refused; i++) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(p.refused, 1);
    EXPECT_EQ(p.pushed, 1);
    EXPECT_FALSE(q.push("d"));
  }
}

TEST(QueueBounded, TheConsumerWaitsForTimeAndCancellation) {
  textQueue q(4);
  std::string s;
  auto t0 = clock::now();
  EXPECT_EQ(q.pop(s, {}, in(100ms)), textQueue::got::timeout);
  EXPECT_GE(clock::now() - t0, 100ms);

  // An item pushed while the consumer waits wakes it at once, and so does a close.
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    q.push("late");
    std::this_thread::sleep_for(50ms);
    q.close();
  });
  t0 = clock::now();
  EXPECT_EQ(q.pop(s, {}, in(10s)), textQueue::got::item);
  EXPECT_EQ(s, "late");
  EXPECT_EQ(q.pop(s, {}, in(10s)), textQueue::got::closed);
  EXPECT_LT(clock::now() - t0, 5s);
  later.join();

  // Cancellation ends a wait at once, and wins over an item that is waiting.
  textQueue r(4);
  std::stop_source src;
  std::thread cancel([&] {
    std::this_thread::sleep_for(50ms);
    src.request_stop();
  });
  t0 = clock::now();
  EXPECT_EQ(r.pop(s, src.get_token(), in(10s)), textQueue::got::cancelled);
  EXPECT_LT(clock::now() - t0, 5s);
  cancel.join();
  ASSERT_TRUE(r.push("x"));
  EXPECT_EQ(r.pop(s, src.get_token(), in(10s)), textQueue::got::cancelled);
}

TEST(QueueBounded, ReaderTask) {
  // Every item is handed over, the failed read last, and then the queue is closed.
  {
    textQueue q(2);
    int n = 0;
    readerTask<std::string> reader(
        q,
        [&n](std::string& s) {
          s = ++n < 5 ? "item" + std::to_string(n) : "failed";
          return n < 5;
        },
        [] {});
    for (const char* want : {"item1", "item2", "item3", "item4", "failed"}) EXPECT_EQ(popped(q), want);
    std::string s;
    EXPECT_EQ(q.pop(s, {}, in(5s)), textQueue::got::closed);
  }
  // The worker's end lets the task go and joins it, whether it waits for room in a full queue or in a
  // read that only ends when the connection is closed.
  for (size_t room : {1u, 4u}) {
    textQueue q(room);
    tvt::gate unblocked;
    std::atomic<int> reads{0};
    {
      readerTask<std::string> reader(
          q,
          [&](std::string& s) {
            if (++reads == 3) unblocked.wait();
            s = "x";
            return true;
          },
          [&] { unblocked.signal(); });
      for (int i = 0; i < 2000 && reads < (room == 1 ? 2 : 3); i++) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(reads, room == 1 ? 2 : 3);
  }
  // A fault in the reader reaches the worker's task as the same exception.
  {
    textQueue q(4);
    readerTask<std::string> reader(
        q, [](std::string&) -> bool { throw std::runtime_error("Lesefehler"); }, [] {});
    std::string s;
    try {
      q.pop(s, {}, in(5s));
      ADD_FAILURE() << "no fault";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Lesefehler");
    }
  }
}
