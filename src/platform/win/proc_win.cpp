// Child processes through CreateProcessW. The child runs in a job object that kills everything in it
// when its last handle closes: when the child is finished here, and also when this program ends
// without finishing it (workers are not joined at quit). Only the three standard handles are
// inherited, so that a child never keeps another child's pipe open.
#include <windows.h>

#include <mutex>
#include <thread>

#include "core/proc.h"
#include "platform/win/win32.h"

namespace tv {

namespace {

struct handle {
  HANDLE h = nullptr;
  handle() = default;
  explicit handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  HANDLE release() {
    HANDLE v = h;
    h = nullptr;
    return v;
  }
  explicit operator bool() const { return h != nullptr; }
};

struct winProc final : proc {
  handle process, job, out;
  DWORD id = 0;
  std::mutex mu;  // the job handle may be closed by finish() while kill() comes from another thread
  std::thread errCopy;

  ~winProc() override { finish(); }

  ioRes read(std::span<uint8_t> buf) override {
    DWORD want = DWORD(buf.size() > 0x7FFFFFFF ? 0x7FFFFFFF : buf.size());
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(out.h, buf.data(), want, &got, nullptr)) {
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return {0, {netErr::eof, "Ausgabe beendet"}};
        return {0, {netErr::net, winText(e)}};
      }
      if (got > 0) return {size_t(got), {}};
    }
  }

  void kill() override {
    std::lock_guard g(mu);
    if (job) TerminateJobObject(job.h, 1);
  }

  bool wait(duration limit) override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    return WaitForSingleObject(process.h, DWORD(ms < 0 ? 0 : ms > 0x7FFFFFFE ? 0x7FFFFFFE : ms)) == WAIT_OBJECT_0;
  }

  void finish() override {
    if (!process) return;
    if (WaitForSingleObject(process.h, 0) != WAIT_OBJECT_0) {
      kill();
      WaitForSingleObject(process.h, 10000);
    }
    {
      std::lock_guard g(mu);
      job.reset();  // kills whatever the child may have started
    }
    if (errCopy.joinable()) errCopy.join();
    process.reset();
  }

  uint32_t pid() const override { return id; }
};

// Inheritable handles exist only while this is held, so that two starts at once cannot swap them.
std::mutex spawnMu;

}  // namespace

procRes startProc(const procSpec& launch) {
  procRes res;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  std::lock_guard g(spawnMu);
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, &sa, 65536)) {
    res.pipeFailed = true;
    res.err = winText(GetLastError());
    return res;
  }
  handle outR(r), outW(w);
  if (!CreatePipe(&r, &w, &sa, 0)) {
    res.pipeFailed = true;
    res.err = winText(GetLastError());
    return res;
  }
  handle errR(r), errW(w);
  SetHandleInformation(outR.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR.h, HANDLE_FLAG_INHERIT, 0);
  // Standard input: the given bytes through a pipe written and closed before the child starts (the
  // pipe holds them all), or nothing.
  handle in;
  if (launch.input.empty()) {
    in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    if (in.h == INVALID_HANDLE_VALUE) in.h = nullptr;
    if (!in) {
      res.err = winText(GetLastError());
      return res;
    }
  } else {
    if (launch.input.size() > procInputMax || !CreatePipe(&r, &w, &sa, DWORD(procInputMax))) {
      res.pipeFailed = true;
      res.err = winText(launch.input.size() > procInputMax ? ERROR_INSUFFICIENT_BUFFER : GetLastError());
      return res;
    }
    in.h = r;
    handle inW(w);
    SetHandleInformation(inW.h, HANDLE_FLAG_INHERIT, 0);
    DWORD put = 0;
    if (!WriteFile(inW.h, launch.input.data(), DWORD(launch.input.size()), &put, nullptr) ||
        put != launch.input.size()) {
      res.pipeFailed = true;
      res.err = winText(GetLastError());
      return res;
    }
  }

  handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
  lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &lim, sizeof lim)) {
    res.err = winText(GetLastError());
    return res;
  }

  HANDLE inherit[] = {in.h, outW.h, errW.h};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<uint8_t> attrBuf(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    res.err = winText(GetLastError());
    return res;
  }
  bool listOk =
      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = outW.h;
  si.StartupInfo.hStdError = errW.h;
  if (listOk) si.lpAttributeList = attrs;

  std::wstring app = u16(launch.exe);
  std::wstring cmd = u16(winCmdLine(launch.exe, launch.args));
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                           &si.StartupInfo, &pi);
  DWORD startErr = ok ? 0 : GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) {
    res.err = winText(startErr);
    return res;
  }
  handle process(pi.hProcess), thread(pi.hThread);
  if (!AssignProcessToJobObject(job.h, process.h)) {
    // A child that could outlive us is not started at all.
    DWORD e = GetLastError();
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, 5000);
    res.err = winText(e);
    return res;
  }
  ResumeThread(thread.h);
  // Only the child holds the write ends now: its end closes the pipes.
  outW.reset();
  errW.reset();
  in.reset();

  auto p = std::make_unique<winProc>();
  p->id = pi.dwProcessId;
  p->process.h = process.release();
  p->job.h = job.release();
  p->out.h = outR.release();
  p->errCopy = std::thread([h = errR.release(), sink = launch.errSink] {
    uint8_t buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr))
      if (got) sink(std::span<const uint8_t>(buf, got));
    CloseHandle(h);
  });
  res.p = std::move(p);
  return res;
}

}  // namespace tv
