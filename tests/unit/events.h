// Following the events of one worker in a test.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/worker.h"

namespace tvt {

struct eventLog {
  tv::workerRef w;
  std::vector<tv::event> ev;
  size_t seen = 0;  // events already looked at by until()

  // Drains the queue until an event after the ones seen so far satisfies pred; false after limit.
  bool until(const std::function<bool(const tv::event&)>& pred,
             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto& e : tv::drainEvents())
        if (e.w == w) ev.push_back(std::move(e));
      while (seen < ev.size())
        if (pred(ev[seen++])) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  bool untilLine(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return until([&](const tv::event& e) { return e.line.compare(0, prefix.size(), prefix) == 0 && !e.end; }, limit);
  }
  bool untilEnd(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return until([](const tv::event& e) { return e.end; }, limit);
  }
  // The lines so far, without the end event.
  std::vector<std::string> lines() const {
    std::vector<std::string> l;
    for (auto& e : ev)
      if (!e.end) l.push_back(e.line);
    return l;
  }
  int count(std::string_view prefix) const {
    int n = 0;
    for (auto& e : ev)
      if (!e.end && e.line.compare(0, prefix.size(), prefix) == 0) n++;
    return n;
  }
  bool ended() const {
    for (auto& e : ev)
      if (e.end) return true;
    return false;
  }
  std::string dump() const {
    std::string s;
    for (auto& e : ev) s += (e.end ? std::string("<end>") : e.line.substr(0, 160)) + "\n";
    return s;
  }
};

// Starts a worker on an empty queue and follows it.
inline eventLog run(std::string kind, tv::workerBody body) {
  tv::drainEvents();
  return eventLog{tv::startWorker(std::move(kind), std::move(body))};
}

}  // namespace tvt
