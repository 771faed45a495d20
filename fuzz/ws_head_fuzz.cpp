// The head of a WebSocket upgrade answer: read in input-chosen pieces, bounded, then parsed.
#include "chunks.h"
#include "homeassistant/ws.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  chunkConn c(data + 1, size - 1, data[0]);
  tv::bufSource src(c, 64);
  std::string head;
  auto e = tv::readHead(src, head);
  if (head.size() > tv::wsMaxHead) __builtin_trap();
  tv::httpHead h;
  if (!e && tv::parseHead(head, h)) {
    if (h.status < 0 || h.status > 999) __builtin_trap();
    (void)tv::headerOf(h.headers, "Sec-WebSocket-Accept");
  }
  // The parser alone, on the raw input as well.
  tv::parseHead(std::string_view(reinterpret_cast<const char*>(data), size), h);
  return 0;
}
