// The system's process list, for checks that a child is gone.
#pragma once

#include <cstdint>

namespace tvt {

// True while a process with this id runs a program named ffmpeg (ffmpeg.exe on Windows).
bool ffmpegRuns(uint32_t pid);

}  // namespace tvt
