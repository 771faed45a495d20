// Helpers shared by the portable tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/worker.h"

namespace tvt {

// Bytes as text, and pieces of bytes in one.
inline std::string text(const tv::bytes& b) { return std::string(b.begin(), b.end()); }
inline tv::bytes joined(std::initializer_list<tv::bytes> parts) {
  tv::bytes r;
  for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// A one-shot signal between threads. (std::latch and atomic waits hang in mingw's libstdc++ under Wine.)
struct gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void signal() {
    std::lock_guard g(mu);
    open = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return open; });
  }
};

// The folder of captured fixtures, or "" when it is not there.
inline std::string fixturesDir() {
  const char* env = std::getenv("TV_FIXTURES");
  std::string d = env && *env ? env : TV_FIXTURES;
  std::error_code ec;
  return std::filesystem::is_directory(d, ec) ? d : std::string();
}

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Drains the queue until the end event of w arrived (or the time is up); returns all events of w.
inline std::vector<tv::event> collectUntilEnd(const tv::workerRef& w,
                                              std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::vector<tv::event> got;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    bool ended = false;
    for (auto& e : tv::drainEvents()) {
      if (e.w != w) continue;
      ended = ended || e.end;
      got.push_back(std::move(e));
    }
    if (ended) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return got;
}

}  // namespace tvt
