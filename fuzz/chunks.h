// A connection that hands out the fuzz input in small, input-chosen pieces, so that the buffered reader
// sees every kind of split.
#pragma once

#include <algorithm>
#include <cstring>

#include "core/conn.h"

struct chunkConn final : tv::conn {
  const uint8_t* data;
  size_t size, pos = 0;
  uint8_t seed;
  chunkConn(const uint8_t* d, size_t n, uint8_t s) : data(d), size(n), seed(s) {}
  tv::ioRes read(std::span<uint8_t> buf) override {
    if (pos == size) return {0, {tv::netErr::eof, "eof"}};
    size_t piece = 1 + (seed = uint8_t(seed * 33 + 7)) % 97;
    size_t n = std::min({buf.size(), size - pos, piece});
    std::memcpy(buf.data(), data + pos, n);
    pos += n;
    return {n, {}};
  }
  tv::ioErr write(std::span<const uint8_t>) override { return {}; }
  void close() override {}
  void setReadDeadline(tv::moment) override {}
  void setWriteDeadline(tv::moment) override {}
  void setNoDelay(bool) override {}
};
