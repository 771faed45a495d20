// Frames from the printer's picture stream: the header bound holds, nothing crashes.
#include "camera/camera.h"
#include "chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  chunkConn c(data + 1, size - 1, data[0]);
  tv::bufSource src(c, 256);
  for (;;) {
    auto f = tv::readCamFrame(src);
    if (f.err) {
      (void)tv::camReadMsg(f.err);
      break;
    }
    if (f.jpeg && (f.jpeg->size() < tv::camMinFrame || f.jpeg->size() > tv::camMaxFrame || (*f.jpeg)[0] != 0xFF))
      __builtin_trap();
  }
  return 0;
}
