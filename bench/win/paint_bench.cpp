// Paint cost of the main window under Windows (or Wine): each paint gets a new 1920 x 1080 JPEG frame,
// compared with decoding the same JPEG whole (the decode before pictures were decoded at their shown
// size), once with the compact overlay and no status and once with the detailed overlay over a full
// status (AMS with four trays and the external spool); a repaint without a new picture (a status
// change); the two ways of decoding smaller side by side; and the process memory after 10 and after
// 1,000 frames. Prints the times and the ratios with their targets.
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <random>
#include <string>

#include "core/worker.h"
#include "engine/engine.h"
#include "platform/win/win32.h"
#include "surface.h"
#include "ui/gfx.h"
#include "ui/mainwin.h"

using namespace tv;

namespace {

double msSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

struct memory {
  double workingSet, committed;  // MB
};
memory memoryNow() {
  PROCESS_MEMORY_COUNTERS_EX m{};
  m.cb = sizeof m;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m);
  // Wine leaves PrivateUsage at 0; the page-file figure is the committed memory there.
  double committed = double(m.PrivateUsage ? m.PrivateUsage : m.PagefileUsage);
  return {m.WorkingSetSize / 1048576.0, committed / 1048576.0};
}

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int runs = argc > 1 ? _wtoi(argv[1]) : 200;
  int memFrames = argc > 2 ? _wtoi(argv[2]) : 1000;
  initGfx();

  // A camera-like picture: smooth shading with sensor noise, so that the JPEG has a realistic size.
  std::mt19937 rnd(1);
  auto jpeg = tvt::encode(1920, 1080, L"jpeg", [&](int x, int y) {
    int n = int(rnd() % 24);
    int r = (x * 255 / 1920 + n) & 0xFF, g = (y * 255 / 1080 + n) & 0xFF, b = ((x + y) / 12 + n) & 0xFF;
    return uint32_t(r << 16 | g << 8 | b);
  });

  settings s;
  s.prn.push_back(newPrinter("Werkstatt P1S"));
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  engine e(s);
  theEngine = &e;
  e.redrawFn = [] { invalidate(mainWnd); };
  consumers().engineEvent = [&e](const event& ev) { e.handle(ev); };
  e.wCam = std::make_shared<worker>();
  e.wCam->kind = "cam";
  registerClass(L"TarvolinMain", mainProc, nullptr);
  mainWnd = createPopup(L"TarvolinMain", "Tarvolin", 0, 100, 100, S(560), S(346));
  ShowWindow(mainWnd, SW_SHOW);
  pump();

  auto frame = [&] {
    postEvent(e.wCam, "FRAME", std::make_shared<const bytes>(jpeg), false);
    dispatchEvents();
    RedrawWindow(mainWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump();
  };
  frame();  // warm-up: fonts, formats, first decode

  auto t = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; i++) gimg img = loadImage(jpeg);
  double decode = msSince(t);
  // The picture area in device pixels, and the two ways of decoding smaller for it.
  const int areaW = S(560) - S(12), areaH = S(346) - S(38);
  double way[2] = {};
  std::string ran[2];
  for (int k = 0; k < 2; k++) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++) {
      gimg img = loadImageAt(jpeg, areaW, areaH, k == 0 ? scaledDecode::transform : scaledDecode::scaler);
      if (!img) {
        std::printf("no scaled decode for %dx%d\n", areaW, areaH);
        break;
      }
    }
    way[k] = msSince(t0);
    ran[k] = lastScaledDecode();
  }

  auto paintRuns = [&]() -> double {
    int64_t seq0 = e.frameSeq;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++) frame();
    double ms = msSince(t0);
    if (e.frameSeq - seq0 != runs || view().frameSeqSeen != e.frameSeq) {
      std::printf("frames were not all painted (%lld of %d)\n", (long long)(e.frameSeq - seq0), runs);
      std::exit(1);
    }
    return ms;
  };
  double paint = paintRuns();
  const std::string paintWay = lastScaledDecode();

  // Repaints without a new picture, as after a status change.
  auto t1 = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; i++) {
    RedrawWindow(mainWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    pump();
  }
  double repaint = msSince(t1);

  // The detailed overlay over a printer in the middle of a job with four AMS trays and the external spool.
  s.overlay = overlayMode::detailed;
  e.wMq = std::make_shared<worker>();
  e.wMq->kind = "mq";
  e.handle(e.wMq,
           "STATUS|st=RUNNING|pct=42|rem=73|lay=10|tlay=200|noz=220|nozt=220|bed=55|bedt=55|job=Benchy|err=0|spd=2|"
           "col=FF6A13FF|fil=PLA|slot=2|ams=1|ip=192.168.1.50|cam=|dual=|nozR=|noztR=|nozL=|noztL=|act=|light=on|"
           "amsl=1.1,PLA,000000,0;1.2,PLA,FF6A13,1;1.3,PETG,1A1AFF,0;1.4,PETG,FFFFFF,0;E,TPU,8C8C8C,0",
           nullptr, false);
  if (!e.haveSt) {
    std::printf("the status was not taken\n");
    return 1;
  }
  frame();  // warm-up of the overlay's fonts
  double detailed = paintRuns();

  std::printf("JPEG 1920x1080, %zu bytes, %d runs, window %dx%d device pixels\n", jpeg.size(), runs, S(560), S(346));
  std::printf("full decode alone:               %8.1f ms  (%.2f ms per frame)\n", decode, decode / runs);
  std::printf("decode smaller, transform asked: %8.1f ms  (%.2f ms per frame; ran as %s)\n", way[0], way[0] / runs,
              ran[0].c_str());
  std::printf("decode smaller, scaler asked:    %8.1f ms  (%.2f ms per frame; ran as %s)\n", way[1], way[1] / runs,
              ran[1].c_str());
  std::printf("paint with new frame:            %8.1f ms  (%.2f ms per frame; decoded as %s)\n", paint, paint / runs,
              paintWay.empty() ? "whole" : paintWay.c_str());
  std::printf("  with the detailed overlay:     %8.1f ms  (%.2f ms per frame)\n", detailed, detailed / runs);
  std::printf("repaint without a new picture:   %8.1f ms  (%.2f ms per paint)\n", repaint, repaint / runs);
  std::printf("ratio paint / full decode:       %8.3f  (target <= 0.5)\n", paint / decode);
  std::printf("ratio detailed overlay / decode: %8.3f  (target <= 1.3)\n", detailed / decode);

  for (int i = 0; i < 10; i++) frame();
  memory m10 = memoryNow();
  for (int i = 10; i < memFrames; i++) frame();
  memory mN = memoryNow();
  std::printf("after 10 frames:  working set %.1f MB, committed %.1f MB\n", m10.workingSet, m10.committed);
  std::printf("after %d frames: working set %.1f MB, committed %.1f MB (growth %.1f / %.1f MB)\n", memFrames,
              mN.workingSet, mN.committed, mN.workingSet - m10.workingSet, mN.committed - m10.committed);
  DestroyWindow(mainWnd);
  return 0;
}
