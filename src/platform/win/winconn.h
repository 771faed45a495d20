// The connection of the Windows build: TCP over Winsock with overlapped I/O (tcp_win.cpp), which
// startTls turns into TLS through SChannel (schannel_win.cpp).
//
// Reads and writes are overlapped operations with an event each, so that a wait can also watch the
// connection's close event and its deadline; a close or a passed deadline cancels the operation.
// SChannel allows one thread to encrypt while another decrypts; the mutex still serialises the calls
// on the context: a record is decrypted and a post-handshake message it announces (TLS 1.3 ticket or
// key update, TLS 1.2 renegotiation) is completed under one hold, so that no record is encrypted in
// between, and tokens and records go out whole and in order. The reader waits for more bytes without
// the mutex, except inside such an exchange, whose reads are bounded by postHandshakeLimit.
#pragma once

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <subauth.h>
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/conn.h"
#include "platform/win/win32.h"

namespace tv::winnet {

inline int64_t ns(moment t) {
  return t == moment{} ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
inline int64_t nowNs() { return ns(clock::now()); }

inline ioErr sockErr(int e) { return {netErr::net, winText(DWORD(e))}; }

struct handle {
  HANDLE h = nullptr;
  explicit handle(HANDLE x) : h(x) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() {
    if (h) CloseHandle(h);
  }
};

// Milliseconds until an absolute deadline in ns (0: none); false when it has passed.
inline bool waitMs(int64_t deadline, DWORD& ms) {
  ms = INFINITE;
  if (!deadline) return true;
  int64_t left = deadline - nowNs();
  if (left <= 0) return false;
  ms = DWORD(std::min<int64_t>((left + 999'999) / 1'000'000, 0x7FFFFFFF));
  return true;
}

// A lock that a writer can give up on at its deadline (std::timed_mutex is avoided on this runtime).
struct timedLock {
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool lockUntil(int64_t deadline) {
    std::unique_lock lk(m);
    auto free = [&] { return !held; };
    if (!deadline) {
      cv.wait(lk, free);
    } else if (!cv.wait_until(lk, clock::time_point(std::chrono::nanoseconds(deadline)), free)) {
      return false;
    }
    held = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard g(m);
      held = false;
    }
    cv.notify_one();
  }
};
struct holding {
  timedLock& l;
  ~holding() { l.unlock(); }
};

// One connection; TCP until startTls has completed its handshake, TLS from then on.
struct winConn final : conn {
  const SOCKET s;
  handle closeEv{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  handle rdEv{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  handle wrEv{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> isClosed{false};
  std::atomic<int64_t> rdl{0}, wdl{0};

  // TLS state, set up by startTls before the connection is shared.
  bool tls = false;
  bool verify = false;  // the cloud profile
  bool tls13 = false;
  CredHandle cred{};
  CtxtHandle sec{};
  bool haveCred = false, haveSec = false;
  SecPkgContext_StreamSizes sizes{};
  std::wstring target;
  timedLock mu;  // the security context, and every send once TLS runs
  // A write that failed may have sent part of its data (or, with TLS, used up a record number): the
  // stream is broken for writing, and every later write fails the same way. Guarded by mu.
  ioErr writeFailed;
  // Reader side: received bytes not yet decrypted, and decrypted bytes not yet handed out.
  std::vector<uint8_t> in = std::vector<uint8_t>(16 * 1024 + 512);
  size_t inLen = 0;
  std::vector<uint8_t> plain;
  size_t plainPos = 0;

  explicit winConn(SOCKET sock) : s(sock) {}
  ~winConn() override;

  // TCP (tcp_win.cpp).
  ioRes finish(OVERLAPPED& ov, HANDLE ev, const std::atomic<int64_t>& deadline, bool reading, int64_t cap);
  ioRes rawRead(uint8_t* p, size_t n, int64_t cap = 0);
  ioErr rawWrite(const uint8_t* p, size_t n);
  ioRes read(std::span<uint8_t> buf) override;
  ioErr write(std::span<const uint8_t> data) override;
  void close() override;
  void setReadDeadline(moment t) override { rdl = ns(t); }
  void setWriteDeadline(moment t) override { wdl = ns(t); }
  void setNoDelay(bool on) override;

  // TLS (schannel_win.cpp).
  ioErr makeRoom();
  ioErr readMore(int64_t cap = 0);
  void keepExtra(const SecBuffer& b, bool consumedAll);
  void sendToken(SecBuffer& out);
  SECURITY_STATUS step(bool first);
  ioErr negotiate(bool first, int64_t cap);
  ioErr handshake();
  ioErr afterHandshake();
  ioRes tlsRead(std::span<uint8_t> buf);
  ioErr sealAndSend(std::span<const uint8_t> data);
  void freeTls();
};

}  // namespace tv::winnet
