/*
 * Words the errors shared by the stream layers and implements the three sources' exact reads. Each
 * readFull succeeds at once for an empty dst, and after a failure dst may be partly filled.
 */
#include "core/conn.h"

#include <algorithm>
#include <cstring>

namespace tv {

ioErr cancelledErr() { return {netErr::cancelled, "abgebrochen"}; }
ioErr timeoutErr() { return {netErr::timeout, "Zeitüberschreitung"}; }
ioErr closedErr() { return {netErr::closed, "Verbindung geschlossen"}; }
ioErr eofErr() { return {netErr::eof, "Verbindung vom Gegenüber beendet"}; }
ioErr badAddressErr() { return {netErr::proto, "Adresse ungültig"}; }

namespace {
// A stream that ended after part of the unit arrived is not a clean end.
ioErr endedAfter(size_t got, ioErr e) {
  // Only a clean end is reworded: an end after 3 of 5 bytes becomes truncated, while a timeout
  // stays a timeout.
  if (e.k == netErr::eof && got > 0) e.k = netErr::truncated;
  return e;
}
}  // namespace

ioErr connSource::readFull(std::span<uint8_t> dst) {
  size_t got = 0;
  while (got < dst.size()) {
    auto r = c.read(dst.subspan(got));
    if (r.err) return endedAfter(got, std::move(r.err));
    got += r.n;
  }
  return {};
}

ioErr bufSource::readFull(std::span<uint8_t> dst) {
  size_t got = 0;
  while (got < dst.size()) {
    // The buffer is refilled only once it is used up, so no unread byte is overwritten. It may
    // hold bytes beyond dst, which a direct read from c would miss.
    if (pos == len) {
      // Large reads go straight into the destination.
      if (dst.size() - got >= buf.size()) {
        auto r = c.read(dst.subspan(got));
        if (r.err) return endedAfter(got, std::move(r.err));
        got += r.n;
        continue;
      }
      auto r = c.read(buf);
      if (r.err) return endedAfter(got, std::move(r.err));
      pos = 0;
      len = r.n;
    }
    size_t n = std::min(len - pos, dst.size() - got);
    std::memcpy(dst.data() + got, buf.data() + pos, n);
    pos += n;
    got += n;
  }
  return {};
}

ioErr memSource::readFull(std::span<uint8_t> dst) {
  // What is left is copied and consumed even when it is too little for dst.
  size_t n = std::min(dst.size(), data.size() - pos);
  if (n) std::memcpy(dst.data(), data.data() + pos, n);
  pos += n;
  if (n < dst.size()) return endedAfter(n, {netErr::eof, "Ende der Daten"});
  return {};
}

}  // namespace tv
