// Off-screen drawing for the Windows tests: a 32-bit bitmap with a canvas on it whose pixels can be read,
// and GDI+ encoding of test pictures.
#pragma once

#include <shlwapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/gdip.h"
#include "ui/gfx.h"

namespace tvt {

// The drawing layer starts once per test program.
inline void ensureGfx() {
  static bool done = false;
  if (!done) tv::initGfx();
  done = true;
}

// Where the test run keeps its pictures: "artefacts" beside the test program (under build/).
inline std::wstring artefactPath(const std::wstring& name) {
  wchar_t exe[1024];
  DWORD n = GetModuleFileNameW(nullptr, exe, 1024);
  std::wstring dir(exe, n);
  dir = dir.substr(0, dir.find_last_of(L"\\/")) + L"\\artefacts";
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir + L"\\" + name;
}

// A colour as the surface's pixels hold it: no alpha.
constexpr uint32_t rgb(tv::argb c) { return c & 0xFFFFFF; }

// A top-down 32-bit bitmap of w x h device pixels selected into a memory DC.
struct surface {
  int w, h;
  HDC dc = nullptr;
  HBITMAP bmp = nullptr;
  HGDIOBJ old = nullptr;
  uint32_t* px = nullptr;

  surface(int width, int height) : w(width), h(height) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dc = CreateCompatibleDC(nullptr);
    bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    old = SelectObject(dc, bmp);
    px = static_cast<uint32_t*>(bits);
  }
  surface(const surface&) = delete;
  surface& operator=(const surface&) = delete;
  ~surface() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
  // Draws with a fresh canvas; the canvas is released (and GDI+ flushed) before this returns.
  template <class F>
  void draw(F&& f) {
    tv::canvas c = tv::newCanvas(dc);
    f(c);
    c.free();
    GdiFlush();
  }
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF; }
  // Pixels inside the device rectangle whose colour is within tol of rgb in every channel.
  int count(uint32_t rgb, int tol, int x0, int y0, int x1, int y1) const {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(h, y1); y++)
      for (int x = std::max(0, x0); x < std::min(w, x1); x++)
        if (similar(at(x, y), rgb, tol)) n++;
    return n;
  }
  static bool similar(uint32_t a, uint32_t b, int tol) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int(a >> s & 255) - int(b >> s & 255)) > tol) return false;
    return true;
  }
  // Saves the pixels as PNG (artefacts of the test run).
  bool savePNG(const std::wstring& path) const;
};

// Encodes a w x h picture filled by fill(x, y) → 0xRRGGBB as "png" or "jpeg".
template <class F>
std::vector<uint8_t> encode(int w, int h, const wchar_t* format, F&& fill);
std::vector<uint8_t> encodeBitmap(Gdiplus::GpBitmap* bmp, const wchar_t* format);

inline bool encoderFor(const wchar_t* mime, CLSID* out) {
  using namespace Gdiplus::DllExports;
  UINT n = 0, size = 0;
  Gdiplus::DllExports::GdipGetImageEncodersSize(&n, &size);
  std::vector<uint8_t> buf(size);
  auto* info = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buf.data());
  if (Gdiplus::DllExports::GdipGetImageEncoders(n, size, info) != Gdiplus::Ok) return false;
  for (UINT i = 0; i < n; i++) {
    if (std::wstring(info[i].MimeType) == mime) {
      *out = info[i].Clsid;
      return true;
    }
  }
  return false;
}

inline std::vector<uint8_t> encodeBitmap(Gdiplus::GpBitmap* bmp, const wchar_t* format) {
  using namespace Gdiplus::DllExports;
  CLSID enc;
  std::wstring mime = std::wstring(L"image/") + format;
  if (!encoderFor(mime.c_str(), &enc)) return {};
  IStream* s = SHCreateMemStream(nullptr, 0);
  std::vector<uint8_t> out;
  if (!s) return out;
  if (Gdiplus::DllExports::GdipSaveImageToStream(bmp, s, &enc, nullptr) == Gdiplus::Ok) {
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    out.resize(size_t(st.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    s->Read(out.data(), ULONG(out.size()), &got);
    out.resize(got);
  }
  s->Release();
  return out;
}

template <class F>
std::vector<uint8_t> encode(int w, int h, const wchar_t* format, F&& fill) {
  using namespace Gdiplus::DllExports;
  std::vector<uint32_t> pix(size_t(w) * size_t(h));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) pix[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u | fill(x, y);
  Gdiplus::GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromScan0(w, h, w * 4, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pix.data()), &bmp) !=
      Gdiplus::Ok)
    return {};
  auto out = encodeBitmap(bmp, format);
  GdipDisposeImage(bmp);
  return out;
}

inline bool surface::savePNG(const std::wstring& path) const {
  using namespace Gdiplus::DllExports;
  Gdiplus::GpBitmap* b = nullptr;
  if (GdipCreateBitmapFromScan0(w, h, w * 4, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(px), &b) != Gdiplus::Ok)
    return false;
  CLSID enc;
  bool ok = encoderFor(L"image/png", &enc) && GdipSaveImageToFile(b, path.c_str(), &enc, nullptr) == Gdiplus::Ok;
  GdipDisposeImage(b);
  return ok;
}

}  // namespace tvt
