// A connection in memory: reads come from given bytes, writes are recorded, and a chosen write fails.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/conn.h"
#include "core/worker.h"

namespace tvt {

struct memConn final : tv::conn {
  std::mutex mu;
  tv::bytes in;
  size_t pos = 0;
  std::vector<tv::bytes> writes;
  int failWrite = -1;  // index of the write that fails
  bool closed = false;

  tv::ioRes read(std::span<uint8_t> buf) override {
    std::lock_guard g(mu);
    if (closed) return {0, {tv::netErr::closed, "Verbindung geschlossen"}};
    size_t n = std::min(buf.size(), in.size() - pos);
    if (n == 0) return {0, {tv::netErr::eof, "Ende"}};
    std::memcpy(buf.data(), in.data() + pos, n);
    pos += n;
    return {n, {}};
  }
  tv::ioErr write(std::span<const uint8_t> data) override {
    std::lock_guard g(mu);
    if (int(writes.size()) == failWrite) {
      writes.emplace_back();
      return {tv::netErr::net, "Verbindung zurückgesetzt"};
    }
    writes.emplace_back(data.begin(), data.end());
    return {};
  }
  using conn::write;
  void close() override {
    std::lock_guard g(mu);
    closed = true;
  }
  void setReadDeadline(tv::moment) override {}
  void setWriteDeadline(tv::moment) override {}
  void setNoDelay(bool) override {}
};

}  // namespace tvt
