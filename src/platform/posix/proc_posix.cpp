#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/proc.h"

extern char** environ;

namespace tv {

namespace {

std::string sysText(int e) { return std::system_category().message(e); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct posixProc final : proc {
  pid_t id = -1;
  int out = -1;
  std::mutex mu;  // guards reaped and the signal, so that a reaped id is never signalled
  bool reaped = false;
  int status = 0;
  std::thread errCopy;

  ~posixProc() override {
    finish();
    closeFd(out);
  }

  ioRes read(std::span<uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(out, buf.data(), buf.size());
      if (n > 0) return {size_t(n), {}};
      if (n == 0) return {0, {netErr::eof, "Ausgabe beendet"}};
      if (errno != EINTR) return {0, {netErr::net, sysText(errno)}};
    }
  }

  // The child leads its own process group: the whole group goes.
  void kill() override {
    std::lock_guard g(mu);
    if (!reaped) ::kill(-id, SIGKILL);
  }

  // Never blocks, so that kill() from another thread is never held up behind it.
  bool reap() {
    std::lock_guard g(mu);
    if (reaped) return true;
    pid_t r;
    do r = ::waitpid(id, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == id || (r < 0 && errno == ECHILD)) reaped = true;
    return reaped;
  }

  bool wait(duration limit) override {
    auto end = clock::now() + limit;
    while (!reap()) {
      if (clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void finish() override {
    if (!reap()) {
      kill();
      while (!reap()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (errCopy.joinable()) errCopy.join();
  }

  uint32_t pid() const override { return uint32_t(id); }
};

// Standard input with the given bytes: a pipe written and closed before the child exists, so that it
// holds all of them and no write can meet a reader that has gone. -1 with the error in errno.
int inputPipe(const std::string& input) {
  if (input.size() > procInputMax) {
    errno = E2BIG;
    return -1;
  }
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return -1;
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = ::write(p[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(p[0]);
      ::close(p[1]);
      errno = e;
      return -1;
    }
    done += size_t(n);
  }
  ::close(p[1]);
  return p[0];
}

}  // namespace

procRes startProc(const procSpec& launch) {
  procRes res;
  int outP[2], errP[2];
  if (::pipe2(outP, O_CLOEXEC) != 0) {
    res.pipeFailed = true;
    res.err = sysText(errno);
    return res;
  }
  if (::pipe2(errP, O_CLOEXEC) != 0) {
    res.pipeFailed = true;
    res.err = sysText(errno);
    ::close(outP[0]);
    ::close(outP[1]);
    return res;
  }
  int in = -1;
  if (!launch.input.empty() && (in = inputPipe(launch.input)) < 0) {
    res.pipeFailed = true;
    res.err = sysText(errno);
    for (int fd : {outP[0], outP[1], errP[0], errP[1]}) ::close(fd);
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in >= 0) posix_spawn_file_actions_adddup2(&fa, in, 0);
  else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outP[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errP[1], 2);
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  // Its own process group (so that kill reaches what it starts), default signal handling and no
  // blocked signals, whatever this process set up for itself.
  sigset_t none, deflt;
  sigemptyset(&none);
  sigemptyset(&deflt);
  sigaddset(&deflt, SIGPIPE);
  sigaddset(&deflt, SIGINT);
  sigaddset(&deflt, SIGTERM);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &deflt);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStore;
  argStore.reserve(launch.args.size() + 1);
  argStore.push_back(launch.exe);
  for (const auto& a : launch.args) argStore.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t id = -1;
  int rc = posix_spawn(&id, launch.exe.c_str(), &fa, &at, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  ::close(outP[1]);
  ::close(errP[1]);
  if (in >= 0) ::close(in);
  if (rc != 0) {
    ::close(outP[0]);
    ::close(errP[0]);
    res.err = sysText(rc);
    return res;
  }
  auto p = std::make_unique<posixProc>();
  p->id = id;
  p->out = outP[0];
  p->errCopy = std::thread([fd = errP[0], sink = launch.errSink] {
    uint8_t buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        sink(std::span<const uint8_t>(buf, size_t(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(fd);
  });
  res.p = std::move(p);
  return res;
}

}  // namespace tv
