// Frames from a WebSocket server: every message is bounded as a whole, nothing crashes, nothing reads
// past the input.
#include "chunks.h"
#include "homeassistant/ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  chunkConn c(data + 1, size - 1, data[0]);
  tv::bufSource src(c, 64);
  size_t pongs = 0;
  for (;;) {
    auto r = tv::wsReadMessage(src, [&](std::span<const uint8_t> p) {
      if (p.size() > size) __builtin_trap();  // a pong never carries more than the input held
      pongs++;
    });
    if (r.err) {
      if (!r.b.empty()) __builtin_trap();
      break;
    }
    if (r.b.size() > tv::wsMaxMessage || r.b.size() > size) __builtin_trap();
  }
  return 0;
}
