// The queue between a reader task and its worker: the reader blocks while the queue is full, so that a
// slow worker holds the reader back instead of growing memory; the worker waits for the next item with
// a deadline and its cancellation. Bounded by a number of items and, where items differ much in size,
// by their bytes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/values.h"

namespace tv {

inline constexpr size_t noByteBound = std::numeric_limits<size_t>::max();

template <class T>
struct boundedQueue {
  enum class got { item, closed, timeout, cancelled };

  // At most maxCount items, and beyond the first at most maxBytes as weighed by sizeOf: one item alone
  // always fits however large it is, so a large item waits for an empty queue, not forever.
  explicit boundedQueue(size_t maxCount, size_t maxBytes = noByteBound, std::function<size_t(const T&)> sizeOf = {})
      : maxCount(maxCount), maxBytes(maxBytes), sizeOf(std::move(sizeOf)) {}
  boundedQueue(const boundedQueue&) = delete;
  boundedQueue& operator=(const boundedQueue&) = delete;

  // Producer: waits while the item does not fit; false, and the item dropped, once the consumer is done
  // or the queue closed.
  bool push(T item) {
    const size_t w = weigh(item);
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return stopped() || fits(w); });
    if (stopped()) return false;
    items.push_back(std::move(item));
    bytes += w;
    cv.notify_all();
    return true;
  }

  // Producer: no more items. The consumer still takes the ones queued; then a fault, when given, is
  // rethrown on its task by pop.
  void close(std::exception_ptr f = nullptr) {
    std::lock_guard g(mu);
    closed = true;
    fault = std::move(f);
    cv.notify_all();
  }

  // Consumer: waits until an item is there (moved into `into`), the queue is closed and empty, until
  // has come, or ctx is cancelled, whichever is first; cancellation wins over a waiting item.
  got pop(T& into, std::stop_token ctx, moment until) {
    std::unique_lock lk(mu);
    const bool ready = cv.wait_until(lk, ctx, until, [&] { return !items.empty() || closed; });
    if (ctx.stop_requested()) return got::cancelled;
    if (!ready) return got::timeout;
    if (items.empty()) {
      if (fault) std::rethrow_exception(fault);
      return got::closed;
    }
    into = std::move(items.front());
    items.pop_front();
    bytes -= weigh(into);
    cv.notify_all();
    return got::item;
  }

  // Consumer: takes no more items; a waiting or later push returns false.
  void done() {
    std::lock_guard g(mu);
    finished = true;
    cv.notify_all();
  }

 private:
  const size_t maxCount, maxBytes;
  const std::function<size_t(const T&)> sizeOf;
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<T> items;
  size_t bytes = 0;  // the weight of the queued items
  bool closed = false, finished = false;
  std::exception_ptr fault;

  size_t weigh(const T& item) const { return sizeOf ? sizeOf(item) : 0; }
  bool stopped() const { return finished || closed; }
  bool fits(size_t w) const {
    if (items.empty()) return true;
    return items.size() < maxCount && w <= maxBytes && bytes <= maxBytes - w;
  }
};

// A reader task feeding a queue: read() fills one item and says whether more may follow; every item,
// the last one (a failed read) too, is handed over, and then the queue is closed. A fault of read()
// or of the handing over closes the queue with it, so that it reaches the worker's task. The
// destructor tells the queue that the worker is done, calls unblock (which must end a pending read:
// close the connection, kill the process) and joins the task.
template <class T>
struct readerTask {
  readerTask(boundedQueue<T>& q, std::function<bool(T&)> read, std::function<void()> unblock)
      : q(q), unblock(std::move(unblock)), t([&q, read = std::move(read)] {
          try {
            for (;;) {
              T item{};
              const bool more = read(item);
              if (!q.push(std::move(item)) || !more) break;
            }
            q.close();
          } catch (...) {
            q.close(std::current_exception());
          }
        }) {}
  readerTask(const readerTask&) = delete;
  readerTask& operator=(const readerTask&) = delete;
  ~readerTask() {
    q.done();
    unblock();
    t.join();
  }

 private:
  boundedQueue<T>& q;
  std::function<void()> unblock;
  std::thread t;
};

}  // namespace tv
