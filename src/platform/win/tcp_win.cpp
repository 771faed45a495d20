// TCP connections over Winsock with overlapped I/O (see winconn.h).
#include <cstring>
#include <thread>

#include "platform/win/winconn.h"

namespace tv {

namespace winnet {

// close() only signals and shuts down, so the socket handle stays valid until here; no read or
// write may still be running.
winConn::~winConn() {
  freeTls();
  closesocket(s);
}

// Waits for an overlapped operation; a close or a passed deadline cancels it. cap (ns, 0: none)
// shortens the connection's deadline for this operation.
ioRes winConn::finish(OVERLAPPED& ov, HANDLE ev, const std::atomic<int64_t>& deadline, bool reading, int64_t cap) {
  // The operation's event comes first: if both are signalled, the lowest index is reported, so a
  // finished transfer wins over a close.
  HANDLE hs[2] = {ev, closeEv.h};
  bool timedOut = false, closedNow = false;
  DWORD waitErr = 0;
  for (;;) {
    int64_t d = deadline.load();
    // 0 means no limit: deadline 0 with cap 500 gives 500, deadline 300 with cap 500 stays 300.
    if (cap && (!d || cap < d)) d = cap;
    DWORD ms;
    if (!waitMs(d, ms)) {
      timedOut = true;
      break;
    }
    DWORD w = WaitForMultipleObjects(2, hs, FALSE, ms);
    if (w == WAIT_OBJECT_0) break;
    if (w == WAIT_TIMEOUT) continue;
    if (w == WAIT_FAILED) waitErr = GetLastError();
    else closedNow = true;
    break;
  }
  if (timedOut || closedNow || waitErr) CancelIoEx(reinterpret_cast<HANDLE>(s), &ov);
  DWORD got = 0, flags = 0;
  // TRUE waits for the real end of the operation, also after a cancel: the system may use ov and
  // the caller's buffer until then.
  if (WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags)) {
    if (got > 0 || !reading) return {got, {}};  // done in spite of a late cancel: keep the bytes
    return {0, isClosed ? closedErr() : eofErr()};
  }
  int e = WSAGetLastError();
  // After a cancel the socket error only names the abort, so its reason is reported instead, a
  // close before a timeout.
  if (closedNow || isClosed) return {0, closedErr()};
  if (timedOut) return {0, timeoutErr()};
  return {0, sockErr(waitErr ? int(waitErr) : e)};
}

// Does one receive, so fewer than n bytes are normal. n must not be 0: finish() takes a read of 0
// bytes for the end of the stream.
ioRes winConn::rawRead(uint8_t* p, size_t n, int64_t cap) {
  if (isClosed) return {0, closedErr()};
  WSABUF b{ULONG(std::min<size_t>(n, 1u << 30)), reinterpret_cast<char*>(p)};
  DWORD got = 0, flags = 0;
  OVERLAPPED ov{};
  ov.hEvent = rdEv.h;
  ResetEvent(rdEv.h);
  if (WSARecv(s, &b, 1, &got, &flags, &ov, nullptr) == SOCKET_ERROR) {
    int e = WSAGetLastError();
    if (e != WSA_IO_PENDING) return {0, isClosed ? closedErr() : sockErr(e)};
  }
  return finish(ov, rdEv.h, rdl, true, cap);
}

ioErr winConn::rawWrite(const uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (isClosed) return closedErr();
    WSABUF b{ULONG(std::min<size_t>(n - done, 1u << 30)), reinterpret_cast<char*>(const_cast<uint8_t*>(p + done))};
    DWORD sent = 0;
    OVERLAPPED ov{};
    ov.hEvent = wrEv.h;
    ResetEvent(wrEv.h);
    if (WSASend(s, &b, 1, &sent, 0, &ov, nullptr) == SOCKET_ERROR) {
      int e = WSAGetLastError();
      if (e != WSA_IO_PENDING) return isClosed ? closedErr() : sockErr(e);
    }
    auto r = finish(ov, wrEv.h, wdl, false, 0);
    if (r.err) return r.err;
    done += r.n;
  }
  return {};
}

ioRes winConn::read(std::span<uint8_t> buf) {
  if (buf.empty()) return {};
  if (tls) return tlsRead(buf);
  return rawRead(buf.data(), buf.size());
}

ioErr winConn::write(std::span<const uint8_t> data) {
  if (!mu.lockUntil(wdl.load())) return timeoutErr();
  holding h{mu};
  if (writeFailed) return writeFailed;
  ioErr e = tls ? sealAndSend(data) : rawWrite(data.data(), data.size());
  // Part of the data or of a TLS record may be out already, so the stream cannot go on: the first
  // error sticks and answers later writes.
  if (e) writeFailed = e;
  return e;
}

// Can be called while another thread waits in finish(): isClosed is set before the event, so the
// woken wait reports a close.
void winConn::close() {
  if (isClosed.exchange(true)) return;
  SetEvent(closeEv.h);
  shutdown(s, SD_BOTH);
}

void winConn::setNoDelay(bool on) {
  BOOL v = on ? TRUE : FALSE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace winnet

using namespace winnet;

namespace {

// Winsock is started on the first call only and the result kept, so a failure is not retried.
bool wsaReady() {
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

struct addrList {
  ADDRINFOW* res = nullptr;
  int rc = 0;
  ~addrList() {
    if (res) FreeAddrInfoW(res);
  }
};

// Name lookup that the caller can abandon (GetAddrInfoW cannot be interrupted): a name, not a literal,
// is looked up on a task of its own that finishes in the background when abandoned.
struct lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  addrList out;
};

ioErr resolve(std::stop_token ctx, const std::string& host, int port, int64_t deadline, addrList& out) {
  std::wstring whost = u16(host), svc = std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST;
  if (GetAddrInfoW(whost.c_str(), svc.c_str(), &hints, &out.res) == 0) return {};
  out.res = nullptr;

  auto l = std::make_shared<lookup>();
  try {
    // Captures copies, no references into this frame: the thread may outlive resolve(), and the
    // shared state then frees a result that nobody fetched.
    std::thread([l, whost, svc] {
      ADDRINFOW h{};
      h.ai_family = AF_UNSPEC;
      h.ai_socktype = SOCK_STREAM;
      h.ai_protocol = IPPROTO_TCP;
      ADDRINFOW* res = nullptr;
      int rc = GetAddrInfoW(whost.c_str(), svc.c_str(), &h, &res);
      // Locked only to publish: held during the lookup, it would keep the waiter from giving up at
      // its deadline.
      std::lock_guard g(l->mu);
      l->out.rc = rc;
      l->out.res = res;
      l->done = true;
      l->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return {netErr::net, e.what()};
  }
  std::unique_lock lk(l->mu);
  bool done = l->cv.wait_until(lk, ctx, clock::time_point(std::chrono::nanoseconds(deadline)), [&] { return l->done; });
  if (!done) return ctx.stop_requested() ? cancelledErr() : timeoutErr();
  if (l->out.rc != 0 || !l->out.res) return {netErr::notFound, winText(DWORD(l->out.rc))};
  // The list changes owner; without the null below, both addrList destructors would free it.
  out.res = l->out.res;
  l->out.res = nullptr;
  return {};
}

}  // namespace

// One deadline covers the lookup and all addresses: of 10 s, a lookup of 3 s leaves 7 s for the
// connects. Addresses are tried in turn and the first that connects wins; a stop or the deadline
// ends the whole dial.
dialRes dialTcp(std::stop_token ctx, const std::string& host, int port, duration timeout) {
  if (!wsaReady()) return {nullptr, {netErr::net, "Winsock nicht verfügbar"}};
  if (ctx.stop_requested()) return {nullptr, cancelledErr()};
  int64_t deadline = nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  // Lets the connect wait see a stop request. Declared before onStop, so the callback is gone
  // before the handle is.
  handle stopEv(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::stop_callback onStop(ctx, [h = stopEv.h] { SetEvent(h); });

  addrList addrs;
  if (auto e = resolve(ctx, host, port, deadline, addrs)) return {nullptr, e};

  ioErr last{netErr::net, "keine Adresse"};
  for (ADDRINFOW* a = addrs.res; a; a = a->ai_next) {
    if (ctx.stop_requested()) return {nullptr, cancelledErr()};
    SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last = sockErr(WSAGetLastError());
      continue;
    }
    handle ev(WSACreateEvent());
    // Also makes the socket non-blocking, so connect() returns at once with WSAEWOULDBLOCK.
    WSAEventSelect(s, ev.h, FD_CONNECT);
    int err = 0;
    if (connect(s, a->ai_addr, int(a->ai_addrlen)) == SOCKET_ERROR) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        HANDLE hs[2] = {ev.h, stopEv.h};
        // Only a signalled FD_CONNECT ends the wait; a connect that never reports its completion is
        // a failed one (at the deadline at the latest).
        err = WSAETIMEDOUT;
        for (;;) {
          DWORD ms;
          if (!waitMs(deadline, ms)) break;
          DWORD w = WaitForMultipleObjects(2, hs, FALSE, ms);
          if (w == WAIT_TIMEOUT) continue;
          if (w == WAIT_OBJECT_0 + 1) {
            closesocket(s);
            return {nullptr, cancelledErr()};
          }
          if (w != WAIT_OBJECT_0) {
            DWORD e = GetLastError();
            err = e ? int(e) : WSAEINVAL;
            break;
          }
          WSANETWORKEVENTS ne{};
          if (WSAEnumNetworkEvents(s, ev.h, &ne) == SOCKET_ERROR) {
            err = WSAGetLastError();
            break;
          }
          if (ne.lNetworkEvents & FD_CONNECT) {
            err = ne.iErrorCode[FD_CONNECT_BIT];
            break;
          }
        }
        // The system's own connect timeout gives the same code. Before the deadline it only moves
        // on to the next address.
        if (err == WSAETIMEDOUT && nowNs() >= deadline) {
          closesocket(s);
          return {nullptr, timeoutErr()};
        }
      }
    }
    if (err) {
      closesocket(s);
      last = sockErr(err);
      continue;
    }
    // Back to a plain socket for the overlapped reads and writes.
    WSAEventSelect(s, nullptr, 0);
    // Blocking mode can be restored only after the event selection above is lifted, hence the
    // order.
    u_long nb = 0;
    ioctlsocket(s, FIONBIO, &nb);
    return {std::make_shared<winConn>(s), {}};
  }
  return {nullptr, last};
}

}  // namespace tv
