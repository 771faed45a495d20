// Packets from a broker: every length is bounded, nothing crashes, nothing reads past the input.
#include "chunks.h"
#include "printer/mqtt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  chunkConn c(data + 1, size - 1, data[0]);
  tv::bufSource src(c, 64);
  for (;;) {
    auto r = tv::mqttRead(src);
    if (r.err) break;
    if (r.p.body.size() > tv::mqttMaxBody) __builtin_trap();
    (void)tv::mqttPayload(r.p);
  }
  return 0;
}
