// Background workers and the one event queue that carries their reports to the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/values.h"

namespace tv {

using bytes = std::vector<uint8_t>;
using picture = std::shared_ptr<const bytes>;  // null: no picture
// Fewer bytes than this are no picture (a broken or empty answer).
inline constexpr size_t minPicture = 100;

// What one road to a picture gave: the picture, or why there is none.
struct pictureTry {
  bytes pic;               // empty: none
  std::string title;       // the picture's title, cleaned; may be empty
  std::string why;         // why there is none ("HA: Token ungültig")
  bool failed = false;     // a failure rather than simply no picture
  bool cancelled = false;  // the worker was cancelled: end without a word
};

// A running background task; consumers compare workers by identity (the pointer).
struct worker {
  std::string kind;
  std::function<void()> cancel = [] {};
  moment start{};
  void stop() const { cancel(); }
};
using workerRef = std::shared_ptr<worker>;

inline void stop(const workerRef& w) {
  if (w) w->stop();
}

struct event {
  workerRef w;
  std::string line;  // empty in the end event
  picture img;
  bool end = false;
};

// What a line of one printer begins with on a connection that carries several (the cloud broker of an
// account, a Home Assistant server); lines about the connection itself go untagged.
inline std::string forSerial(std::string_view serial) { return "FOR|" + std::string(serial) + "|"; }

// A worker's output handle: posts nothing once the worker is cancelled.
struct out {
  workerRef w;
  std::stop_token ctx;

  void line(std::string l) const;
  void err(std::string_view message) const;  // "ERR|" + clean(message)
  void image(std::string l, bytes img) const;
  bool cancelled() const { return ctx.stop_requested(); }
};

using workerBody = std::function<void(std::stop_token, out)>;

workerRef startWorker(std::string kind, workerBody body);

void postEvent(const workerRef& w, std::string line, picture img, bool end);
std::vector<event> drainEvents();

// Consumers of events, all on the user-interface thread. The registers hold the one running worker of
// the connection test, the Home Assistant entity list and the cloud sign-in; every other event goes
// to the engine, which recognises its own workers and ignores the rest.
struct eventConsumers {
  workerRef probeWorker, haListWorker, accWorker;
  std::function<void(const event&)> probeEvent = [](const event&) {};
  std::function<void(const event&)> haListEvent = [](const event&) {};
  std::function<void(const event&)> accEvent = [](const event&) {};
  std::function<void(const event&)> engineEvent = [](const event&) {};
};
eventConsumers& consumers();
void dispatchEvents();

// The wake-up hook: called, outside the lock, when an event enters an empty queue. Any thread may call
// it; it must not block.
void setWakeFn(std::function<void()> fn);
void callWake();

// Waits for d or until ctx is cancelled: true when the full time passed.
bool sleepCtx(std::stop_token ctx, duration d);

// Closes a connection when ctx is cancelled (at once if it already is). The returned function ends the
// watch; only its first call counts. Keep it until the connection is no longer used: dropping it also
// ends the watch.
[[nodiscard]] std::function<void()> closeOnCancel(std::stop_token ctx, std::function<void()> close);

}  // namespace tv
