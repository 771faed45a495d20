// Cutting ffmpeg's MJPEG output into images: one minute of 1080p video as the camera worker gets it
// (two images a second, quality 5, in pieces of 64 KiB) through the splitter, against a bare scan of
// the same pieces for the end marker.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "camera/video.h"

namespace {

// Recorded once with ffmpeg and kept in the build folder.
const std::vector<tv::bytes>& pieces() {
  static const std::vector<tv::bytes> p = [] {
    const std::string file = TV_BENCH_DATA "/video-1080p-60s.mjpeg";
    if (!std::ifstream(file).good()) {
      std::string cmd =
          "ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=25 "
          "-t 60 -an -vf fps=2 -q:v 5 -f mjpeg -y " +
          file + ".tmp && mv " + file + ".tmp " + file;
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "recording the video failed\n");
    }
    std::ifstream f(file, std::ios::binary);
    tv::bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<tv::bytes> out;
    for (size_t at = 0; at < all.size(); at += tv::videoPiece)
      out.emplace_back(all.begin() + ptrdiff_t(at), all.begin() + ptrdiff_t(std::min(all.size(), at + tv::videoPiece)));
    return out;
  }();
  return p;
}

// The least any cutter has to do: find every end marker, also across two pieces.
size_t endMarkers(const std::vector<tv::bytes>& in) {
  size_t n = 0;
  bool lastFF = false;
  for (const auto& piece : in) {
    const uint8_t* b = piece.data();
    const size_t len = piece.size();
    if (lastFF && len && b[0] == 0xD9) n++;
    for (size_t at = 0; at + 1 < len;) {
      auto* ff = static_cast<const uint8_t*>(std::memchr(b + at, 0xFF, len - 1 - at));
      if (!ff) break;
      at = size_t(ff - b) + 1;
      if (b[at] == 0xD9) n++;
    }
    lastFF = len && b[len - 1] == 0xFF;
  }
  return n;
}

// This thread's processor time: what the machine's other work does not change.
struct cpuClock {
  using duration = std::chrono::nanoseconds;
  static duration now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  }
};

void BM_SplitJpegsRatio(benchmark::State& state) {
  const auto& in = pieces();
  if (in.empty()) return state.SkipWithError("no recording (ffmpeg missing?)");
  using clk = cpuClock;
  clk::duration split{}, scan{};
  size_t images = 0, markers = 0, bytesIn = 0;
  for (auto _ : state) {
    std::vector<tv::bytes> copy = in;  // the reader's pieces, handed over by move
    auto t0 = clk::now();
    tv::jpegSplitter s;
    size_t n = 0;
    for (auto& p : copy) s.feed(std::move(p), [&](tv::bytes i) { n++, benchmark::DoNotOptimize(i.data()); });
    auto t1 = clk::now();
    size_t m = endMarkers(in);
    auto t2 = clk::now();
    benchmark::DoNotOptimize(m);
    split += t1 - t0;
    scan += t2 - t1;
    images = n, markers = m;
    for (auto& p : in) bytesIn += p.size();
  }
  state.SetBytesProcessed(int64_t(bytesIn));
  state.counters["images"] = double(images);
  state.counters["markers"] = double(markers);
  state.counters["split ms"] = double(split.count()) / 1e6 / double(state.iterations());
  state.counters["scan ms"] = double(scan.count()) / 1e6 / double(state.iterations());
  state.counters["ratio"] = double(split.count()) / double(scan.count());
}

BENCHMARK(BM_SplitJpegsRatio)->Unit(benchmark::kMillisecond);

}  // namespace
