// Cutting ffmpeg's output into images: pieces of any size give the same images as the whole output at
// once, every image runs from a start marker to the first end marker after it, and the kept bytes stay
// within the bound.
#include <cstring>

#include "camera/video.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t seed = data[0];
  const size_t cap = 16 + data[1] * 8;  // a small bound, so that inputs of a few KB reach it
  data += 2;
  size -= 2;
  std::vector<tv::bytes> whole;
  tv::bytes keptWhole = tv::splitJpegs(std::span(data, size), [&](tv::bytes i) { whole.push_back(std::move(i)); });

  auto check = [](const tv::bytes& i) {
    if (i.size() < 4 || i[0] != 0xFF || i[1] != 0xD8 || i[i.size() - 2] != 0xFF || i.back() != 0xD9) __builtin_trap();
    for (size_t k = 2; k + 2 < i.size(); k++)
      if (i[k] == 0xFF && i[k + 1] == 0xD9) __builtin_trap();
  };
  for (int bounded = 0; bounded < 2; bounded++) {
    tv::jpegSplitter s;
    if (bounded) s.max = cap;
    std::vector<tv::bytes> got;
    for (size_t at = 0; at <= size;) {
      size_t n = std::min<size_t>(size - at, (seed = uint8_t(seed * 73 + 11)) % 61);  // 0: an empty piece
      s.feed(tv::bytes(data + at, data + at + n), [&](tv::bytes i) { got.push_back(std::move(i)); });
      if (s.pending.size() > s.max) __builtin_trap();
      if (at == size) break;
      at += n;
    }
    for (auto& i : got) {
      check(i);
      if (i.size() > s.max) __builtin_trap();
    }
    if (!bounded && (got != whole || s.pending != keptWhole)) __builtin_trap();
  }
  return 0;
}
