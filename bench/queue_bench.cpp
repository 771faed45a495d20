// The event queue under load: four workers post status lines and camera frames while the
// user-interface side drains.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/worker.h"

namespace {

// Each iteration starts four posting threads and drains on the benchmark's own thread until all
// have finished, so posting and draining contend for the queue.
void BM_EventQueue(benchmark::State& state) {
  constexpr int posters = 4;
  const int perPoster = int(state.range(0));
  std::atomic<int64_t> wakes{0};
  tv::setWakeFn([&] { wakes.fetch_add(1, std::memory_order_relaxed); });
  std::vector<tv::workerRef> ws;
  for (int i = 0; i < posters; ++i) {
    ws.push_back(std::make_shared<tv::worker>());
    ws.back()->kind = i % 2 ? "cam" : "mq";
  }
  // Allocated once and shared by every FRAME post, so filling 60 KiB is not part of the measured
  // loop.
  auto frame = std::make_shared<const tv::bytes>(tv::bytes(60 * 1024, 0xFF));
  const std::string status =
      "STATUS|st=RUNNING|pct=42|rem=73|lay=10|tlay=200|noz=220|nozt=220|bed=55|bedt=55|job=Benchy|err=0|spd=2|"
      "col=FF6A13FF|fil=PLA|slot=2|ams=1|ip=192.168.1.50|cam=|dual=|nozR=|noztR=|nozL=|noztL=|act=|light=on|"
      "amsl=1.1,PLA,000000,0;1.2,PLA,FF6A13,1;1.3,,,0;1.4,PETG,FFFFFF,0";
  int64_t posted = 0, drained = 0;
  for (auto _ : state) {
    std::atomic<int> done{0};
    std::vector<std::thread> ts;
    for (int p = 0; p < posters; ++p)
      ts.emplace_back([&, p] {
        for (int i = 0; i < perPoster; ++i) {
          if (i % 2) tv::postEvent(ws[p], "FRAME", frame, false);
          else tv::postEvent(ws[p], status, nullptr, false);
        }
        done.fetch_add(1);
      });
    while (true) {
      // Read before the drain: once all four are done, the drain that follows picks up what is
      // left. Read after it, events posted in between could stay queued.
      bool last = done.load() == posters;
      drained += int64_t(tv::drainEvents().size());
      if (last) break;
      std::this_thread::yield();
    }
    for (auto& t : ts) t.join();
    // With the argument 10000 this adds 40000 per iteration, whatever number the drains returned.
    posted += int64_t(posters) * perPoster;
  }
  // The wake function refers to the local counter, so it must be gone before this function
  // returns.
  tv::setWakeFn(nullptr);
  state.SetItemsProcessed(posted);
  state.counters["drained/s"] = benchmark::Counter(double(drained), benchmark::Counter::kIsRate);
  state.counters["wakes/s"] = benchmark::Counter(double(wakes.load()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EventQueue)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
