/*
 * Runs worker bodies on detached threads and carries their reports through one locked queue to the
 * consumers. A body writes through its out handle, postEvent queues the line and wakes the
 * receiver, and dispatchEvents drains the queue and hands each event to the consumer whose
 * register holds that worker. A cancelled worker falls silent but still delivers its end event.
 */
#include "core/worker.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace tv {

namespace {

// Never destroyed: detached workers may still post while the process exits.
struct eventHub {
  std::mutex mu;
  std::vector<event> events;
  std::function<void()> wake = [] {};
};
eventHub& hub() {
  static eventHub* h = new eventHub;
  return *h;
}

// Lines with another prefix, such as "FULL", do not count, so their pictures are never replaced in
// the queue.
bool isFrame(const std::string& line, const picture& img) { return img && line.compare(0, 5, "FRAME") == 0; }

}  // namespace

void out::line(std::string l) const {
  if (ctx.stop_requested()) return;
  postEvent(w, std::move(l), nullptr, false);
}

void out::err(std::string_view message) const { line("ERR|" + clean(message)); }

void out::image(std::string l, bytes img) const {
  if (ctx.stop_requested()) return;
  postEvent(w, std::move(l), std::make_shared<const bytes>(std::move(img)), false);
}

void postEvent(const workerRef& w, std::string line, picture img, bool end) {
  auto& h = hub();
  std::function<void()> wake;
  {
    std::lock_guard g(h.mu);
    if (isFrame(line, img)) {
      for (auto& e : h.events) {
        if (e.w == w && isFrame(e.line, e.img)) {
          // A newer frame takes the waiting one's place, so a slow receiver finds at most one
          // frame per worker instead of a growing backlog.
          e = event{w, std::move(line), std::move(img), end};
          return;
        }
      }
    }
    h.events.push_back(event{w, std::move(line), std::move(img), end});
    // Only the first event wakes the receiver; later ones ride along, because drainEvents takes
    // the whole queue. The hook is copied and called after unlocking, so it may use the queue
    // itself.
    if (h.events.size() != 1) return;
    wake = h.wake;
  }
  wake();
}

std::vector<event> drainEvents() {
  auto& h = hub();
  std::vector<event> taken;
  std::lock_guard g(h.mu);
  taken.swap(h.events);
  return taken;
}

eventConsumers& consumers() {
  static eventConsumers* c = new eventConsumers;
  return *c;
}

void dispatchEvents() {
  auto& c = consumers();
  for (const auto& e : drainEvents()) {
    // Decided per event: a consumer may clear its register while this batch is handed out.
    if (c.probeWorker && e.w == c.probeWorker) c.probeEvent(e);
    else if (c.haListWorker && e.w == c.haListWorker) c.haListEvent(e);
    else if (c.accWorker && e.w == c.accWorker) c.accEvent(e);
    else c.engineEvent(e);
  }
}

void setWakeFn(std::function<void()> fn) {
  auto& h = hub();
  std::lock_guard g(h.mu);
  h.wake = fn ? std::move(fn) : [] {};
}

void callWake() {
  std::function<void()> wake;
  {
    std::lock_guard g(hub().mu);
    wake = hub().wake;
  }
  wake();
}

workerRef startWorker(std::string kind, workerBody body) {
  auto w = std::make_shared<worker>();
  w->kind = std::move(kind);
  w->start = clock::now();
  std::stop_source src;
  w->cancel = [src]() mutable { src.request_stop(); };
  auto run = [w, ctx = src.get_token(), body = std::move(body)] {
    out o{w, ctx};
    try {
      body(ctx, o);
    } catch (const std::exception& e) {
      o.err(std::string("interner Fehler: ") + e.what());
    } catch (...) {
      o.err("interner Fehler: unbekannter Fehler");
    }
    // Posted directly and not through the handle, which is mute after a cancel: owners rely on the
    // end event to release the worker.
    postEvent(w, "", nullptr, true);
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::exception& e) {
    // No thread: report like a faulted body so that the owner still sees the end.
    out{w, src.get_token()}.err(std::string("interner Fehler: ") + e.what());
    postEvent(w, "", nullptr, true);
  }
  return w;
}

bool sleepCtx(std::stop_token ctx, duration d) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  // Nobody notifies this private condition variable and the predicate is always false, so only the
  // timeout or a cancel ends the wait.
  cv.wait_for(lk, ctx, d, [] { return false; });
  return !ctx.stop_requested();
}

std::function<void()> closeOnCancel(std::stop_token ctx, std::function<void()> close) {
  struct watch {
    std::mutex mu;
    std::optional<std::stop_callback<std::function<void()>>> cb;
  };
  auto w = std::make_shared<watch>();
  w->cb.emplace(std::move(ctx), std::move(close));
  return [w] {
    // Destroying the callback waits for a close running on another thread, so once this returns
    // the connection is no longer touched from there.
    std::lock_guard g(w->mu);
    w->cb.reset();
  };
}

}  // namespace tv
