// Child processes: a hidden program whose standard output is read through a pipe and whose error output
// is collected in the background. proc_posix.cpp starts it with posix_spawn, proc_win.cpp with
// CreateProcessW inside a job object that ends it together with our process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/conn.h"
#include "core/values.h"

namespace tv {

// The most a child is given on its standard input: all of it is written before the child starts, so it
// must fit the pipe.
inline constexpr size_t procInputMax = 4096;

struct procSpec {
  std::string exe;                // the program's path; no search along PATH
  std::vector<std::string> args;  // the arguments after the program's name
  // Receives the error output piece by piece, on a thread of the child; never called after finish().
  std::function<void(std::span<const uint8_t>)> errSink = [](std::span<const uint8_t>) {};
  // What the child reads on its standard input, which then ends (at most procInputMax bytes). Through a
  // pipe, so it is never written to a file or shown on the command line. Empty: input not connected.
  std::string input;
};

// A running child. Its standard input is the given input or not connected (it reads an empty input), no
// window is shown.
struct proc {
  virtual ~proc() = default;  // finishes the child if finish() was not called
  // Reads standard output: at least one byte, or fails; the end of the output is netErr::eof. One reader.
  virtual ioRes read(std::span<uint8_t> buf) = 0;
  // Kills the child (and anything it started); any thread, any number of times. Its output then ends.
  virtual void kill() = 0;
  // Waits up to limit for the child to exit: true when it has.
  virtual bool wait(duration limit) = 0;
  // Kills the child if it still runs, reaps it and waits until its error output has been handed over.
  virtual void finish() = 0;
  virtual uint32_t pid() const = 0;
};

struct procRes {
  std::unique_ptr<proc> p;
  bool pipeFailed = false;  // the output pipes could not be created; else starting failed
  std::string err;          // the system's description of the failure
};

procRes startProc(const procSpec& launch);
using procStartFn = std::function<procRes(const procSpec&)>;

// The Windows command line for a program and its arguments: the program's path in quotes, then each
// argument quoted where needed so that the usual command-line parsing gives it back unchanged.
std::string winCmdLine(std::string_view exe, const std::vector<std::string>& args);

}  // namespace tv
