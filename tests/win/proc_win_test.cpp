// Child processes on Windows: the arguments arrive unchanged, even from a program path with blanks, and
// the job object ends a child together with the program that started it.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../unit/proclist.h"
#include "core/proc.h"
#include "platform/win/win32.h"

using namespace tv;

namespace {

std::string env(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n && n < 1024 ? u8(std::wstring_view(buf, n)) : std::string();
}

void writeOut(std::string_view s) {
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), DWORD(s.size()), &n, nullptr);
}

// The test program doubles as the child of these tests: with TV_PROC_HELPER set it does one job before
// any test runs and ends.
//   args:   writes its arguments as the command line parsing gives them, each closed by a NUL
//   orphan: starts the ffmpeg named by its first argument, writes its process id and ends abruptly,
//           without finishing the child, as a crashing program would
//   input:  copies its standard input to its standard output
const bool helperRan = [] {
  std::string mode = env(L"TV_PROC_HELPER");
  if (mode.empty()) return false;
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (mode == "args") {
    for (int i = 0; i < n; i++) {
      writeOut(u8(argv[i]));
      writeOut(std::string_view("\0", 1));
    }
  } else if (mode == "input") {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got)
      writeOut(std::string_view(buf, got));
  } else if (mode == "orphan" && n > 1) {
    // Output to nowhere: it would run on without anyone reading from it.
    auto r = startProc({u8(argv[1]),
                        {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                         "testsrc=size=64x48:rate=5", "-f", "null", "-"}});
    writeOut(r.p ? std::to_string(r.p->pid()) : "failed: " + r.err);
    r.p.release();  // never finished here
  }
  TerminateProcess(GetCurrentProcess(), 0);
  return true;
}();

std::string selfExe() {
  wchar_t buf[1024];
  DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  return u8(std::wstring_view(buf, n));
}

// Runs this program as a helper and returns what it wrote.
std::string runHelper(const char* mode, const std::string& exe, const std::vector<std::string>& args,
                      const std::string& input = "") {
  SetEnvironmentVariableW(L"TV_PROC_HELPER", u16(mode).c_str());
  auto r = startProc({exe, args, [](std::span<const uint8_t>) {}, input});
  SetEnvironmentVariableW(L"TV_PROC_HELPER", nullptr);
  EXPECT_TRUE(r.p) << r.err;
  if (!r.p) return {};
  std::string out;
  uint8_t buf[4096];
  for (;;) {
    auto n = r.p->read(buf);
    if (n.err) break;
    out.append(reinterpret_cast<char*>(buf), n.n);
  }
  EXPECT_TRUE(r.p->wait(10s));
  r.p->finish();
  return out;
}

}  // namespace

TEST(ProcWin, ArgumentsArriveUnchanged) {
  ASSERT_FALSE(helperRan);
  // A copy of this program in a folder with blanks and brackets, as under "C:\Program Files (x86)".
  auto dir = std::filesystem::temp_directory_path() / L"tv proc (x86) & co";
  std::filesystem::create_directories(dir);
  auto exe = dir / L"win tests.exe";
  std::filesystem::copy_file(std::filesystem::path(u16(selfExe())), exe,
                             std::filesystem::copy_options::overwrite_existing);
  std::vector<std::string> args = {"",
                                   "two words",
                                   "say \"hi\"",
                                   "a\\\"b",
                                   "back\\slash",
                                   "dir with\\",
                                   "\\\\server\\share\\",
                                   "tab\there",
                                   "Größe €",
                                   "&|<>^%PATH%",
                                   "rtsps://bblp:a%40b%20c@192.168.1.20:322/streaming/live/1"};
  std::string got = runHelper("args", u8(exe.wstring()), args);
  std::vector<std::string> parsed;
  for (size_t at = 0; at < got.size();) {
    size_t nul = got.find('\0', at);
    if (nul == std::string::npos) break;
    parsed.push_back(got.substr(at, nul - at));
    at = nul + 1;
  }
  std::vector<std::string> want = {u8(exe.wstring())};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(parsed, want);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(ProcWin, TheJobEndsTheChildWithItsProgram) {
  const char* e = std::getenv("TV_FFMPEG");
  std::string ffmpeg = e && *e ? e : TV_TEST_FFMPEG;
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(u16(ffmpeg)))) << ffmpeg << " is missing";
  std::string out = runHelper("orphan", selfExe(), {ffmpeg});
  uint32_t pid = uint32_t(std::strtoul(out.c_str(), nullptr, 10));
  ASSERT_NE(pid, 0u) << out;
  // The helper is gone; its ffmpeg goes with the job.
  auto end = std::chrono::steady_clock::now() + 5s;
  while (tvt::ffmpegRuns(pid) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(tvt::ffmpegRuns(pid)) << "ffmpeg " << pid << " outlived its program";
}

TEST(ProcWin, StartFailures) {
  auto r = startProc({"C:\\no\\such\\ffmpeg.exe", {}});
  EXPECT_FALSE(r.p);
  EXPECT_FALSE(r.pipeFailed);
  EXPECT_FALSE(r.err.empty());
}

// Standard input: the given bytes, then its end; without them, an empty input.
TEST(ProcWin, InputArrivesAndEnds) {
  const std::string list = "ffconcat version 1.0\nfile 'x'\n";
  EXPECT_EQ(runHelper("input", selfExe(), {}, list), list);
  EXPECT_EQ(runHelper("input", selfExe(), {}, std::string(procInputMax, 'a')), std::string(procInputMax, 'a'));
  EXPECT_EQ(runHelper("input", selfExe(), {}), "");
  auto r = startProc({selfExe(), {}, [](std::span<const uint8_t>) {}, std::string(procInputMax + 1, 'a')});
  EXPECT_FALSE(r.p);
  EXPECT_TRUE(r.pipeFailed);
}
