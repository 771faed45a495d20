#include "ui/gfx.h"

#include <shlwapi.h>
#include <wincodec.h>

#include "ui/gdip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "platform/win/win32.h"
#include "view/picture.h"

namespace tv {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

double dpiScale = 1.0;
double fontAdd = 1.0;

namespace {

// Per-call GDI+ objects, deleted when the call ends.
struct brushOwner {
  GpBrush* b = nullptr;
  explicit brushOwner(argb c) {
    GpSolidFill* f = nullptr;
    GdipCreateSolidFill(c, &f);
    b = f;
  }
  brushOwner(GpBrush* br) : b(br) {}
  brushOwner(const brushOwner&) = delete;
  brushOwner& operator=(const brushOwner&) = delete;
  ~brushOwner() {
    if (b) GdipDeleteBrush(b);
  }
};
struct pathOwner {
  GpPath* p = nullptr;
  pathOwner() { GdipCreatePath(FillModeAlternate, &p); }
  pathOwner(const pathOwner&) = delete;
  pathOwner& operator=(const pathOwner&) = delete;
  ~pathOwner() {
    if (p) GdipDeletePath(p);
  }
};
struct penOwner {
  GpPen* p = nullptr;
  penOwner(argb c, double width) { GdipCreatePen1(c, REAL(width), UnitPixel, &p); }
  penOwner(const penOwner&) = delete;
  penOwner& operator=(const penOwner&) = delete;
  ~penOwner() {
    if (p) GdipDeletePen(p);
  }
};

// The caches live for the whole process and are used on the user-interface thread only.
std::map<std::string, GpFontFamily*>& familyCache() {
  static auto* m = new std::map<std::string, GpFontFamily*>;
  return *m;
}
std::map<fontKey, GpFont*>& fontCache() {
  static auto* m = new std::map<fontKey, GpFont*>;
  return *m;
}
std::map<int, GpStringFormat*>& formatCache() {
  static auto* m = new std::map<int, GpStringFormat*>;
  return *m;
}
GpGraphics* measureSurface = nullptr;

GpFontFamily* familyNamed(const char* name) {
  GpFontFamily* f = nullptr;
  if (GdipCreateFontFamilyFromName(up(name), nullptr, &f) != Ok) return nullptr;
  return f;
}

// Without "Segoe UI" (older systems, Wine) the text still has to appear: take another sans-serif family,
// preferring those that also carry the few symbols the program writes (▾ › … ·).
GpFontFamily* uiFallbackFamily() {
  for (const char* name : {"Tahoma", "DejaVu Sans", "Arial", "Liberation Sans", "Noto Sans", "Verdana"})
    if (auto* f = familyNamed(name)) return f;
  GpFontFamily* f = nullptr;
  if (GdipGetGenericFontFamilySansSerif(&f) == Ok && f) return f;
  // Last resort: whatever family is installed first.
  GpFontCollection* all = nullptr;
  if (GdipNewInstalledFontCollection(&all) != Ok || !all) return nullptr;
  INT n = 0;
  GdipGetFontCollectionFamilyCount(all, &n);
  if (n <= 0) return nullptr;
  std::vector<GpFontFamily*> list(size_t(n), nullptr);
  INT got = 0;
  GdipGetFontCollectionFamilyList(all, n, list.data(), &got);
  return got > 0 ? list[0] : nullptr;
}

GpFontFamily* family(const std::string& name) {
  auto& cache = familyCache();
  if (auto it = cache.find(name); it != cache.end()) return it->second;
  GpFontFamily* f = familyNamed(name.c_str());
  if (!f && name == uiFont) f = uiFallbackFamily();
  cache[name] = f;
  return f;
}

GpRectF rectOf(double x, double y, double w, double h) { return GpRectF{REAL(x), REAL(y), REAL(w), REAL(h)}; }

void addRoundPath(GpPath* p, double x, double y, double w, double h, double r) {
  for (const auto& a : roundArcs(x, y, w, h, r))
    GdipAddPathArc(p, REAL(a.x), REAL(a.y), REAL(a.d), REAL(a.d), REAL(a.start), 90);
  GdipClosePathFigure(p);
}

void setup(GpGraphics* g) {
  GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
  GdipSetTextRenderingHint(g, TextRenderingHintClearTypeGridFit);
  GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
  GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
  GdipScaleWorldTransform(g, REAL(dpiScale), REAL(dpiScale), MatrixOrderPrepend);
}

void drawString(GpGraphics* g, std::string_view text, GpFont* font, GpStringFormat* fmt, argb c, double x, double y,
                double w, double h) {
  if (!g || !font || !fmt) return;
  auto t = u16(text);
  brushOwner b(c);
  GpRectF r = rectOf(x, y, w, h);
  GdipDrawString(g, t.c_str(), INT(t.size()), font, &r, fmt, b.b);
}

}  // namespace

// ---- fonts and text

GpFont* gpFont(const std::string& fam, int style, double px) {
  fontKey key{fam, px10(px), style};
  auto& cache = fontCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  GpFont* font = nullptr;
  if (GpFontFamily* f = family(fam)) {
    if (GdipCreateFont(f, REAL(px), style, UnitPixel, &font) != Ok) font = nullptr;
  } else if (fam != uiFont) {
    font = gpFont(uiFont, style, px);
  }
  cache[key] = font;
  return font;
}

GpStringFormat* gpFormat(int align, int lineAlign, bool wrap) {
  int key = formatKey(align, lineAlign, wrap);
  auto& cache = formatCache();
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  GpStringFormat* f = nullptr;
  INT flags = wrap ? StringFormatFlagsNoClip : StringFormatFlagsNoWrap | StringFormatFlagsNoClip;
  if (GdipCreateStringFormat(flags, LANG_NEUTRAL, &f) == Ok) {
    GdipSetStringFormatAlign(f, StringAlignment(align));
    GdipSetStringFormatLineAlign(f, StringAlignment(lineAlign));
    GdipSetStringFormatTrimming(f, wrap ? StringTrimmingCharacter : StringTrimmingEllipsisCharacter);
  } else {
    f = nullptr;
  }
  cache[key] = f;
  return f;
}

float measure(std::string_view text, const std::string& fam, int style, double px, double maxW) {
  if (text.empty() || !measureSurface) return 0;
  GpFont* font = gpFont(fam, style, px);
  bool wrap = maxW > 0;
  GpStringFormat* fmt = gpFormat(0, 0, wrap);
  if (!font || !fmt) return 0;
  auto t = u16(text);
  GpRectF layout = rectOf(0, 0, wrap ? 0.98 * maxW : 4000, 4000);
  GpRectF box{};
  INT chars = 0, lines = 0;
  if (GdipMeasureString(measureSurface, t.c_str(), INT(t.size()), font, &layout, fmt, &box, &chars, &lines) != Ok)
    return 0;
  return wrap ? box.Height : box.Width;
}

float textW(std::string_view text, int style, double px) { return measure(text, uiFont, style, px + fontAdd, 0); }

float textH(std::string_view text, int style, double px, double w) {
  return measure(text, uiFont, style, px + fontAdd, w);
}

bool iconFontInstalled() {
  static const bool installed = [] {
    GpFontFamily* f = familyNamed(iconFont);
    if (f) GdipDeleteFontFamily(f);
    return f != nullptr;
  }();
  return installed;
}

// ---- start-up and painting

void initGfx() {
  HMODULE user = GetModuleHandleW(L"user32.dll");
  using awareCtx = BOOL(WINAPI*)(HANDLE);
  using aware = BOOL(WINAPI*)();
  auto setCtx =
      reinterpret_cast<awareCtx>(reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
  if (setCtx) {
    setCtx(reinterpret_cast<HANDLE>(INT_PTR(-2)));  // system aware
  } else if (auto set = reinterpret_cast<aware>(reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDPIAware")))) {
    set();
  }
  HDC screen = GetDC(nullptr);
  int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);

  ULONG_PTR token = 0;
  GdiplusStartupInput in;
  GdiplusStartup(&token, &in, nullptr);

  HDC mdc = CreateCompatibleDC(nullptr);
  GpGraphics* g = nullptr;
  if (mdc && GdipCreateFromHDC(mdc, &g) == Ok) {
    GdipSetTextRenderingHint(g, TextRenderingHintClearTypeGridFit);
    measureSurface = g;
  }
  setScale(dpi >= 96 ? dpi / 96.0 : 1.0);
}

void setScale(double scale) {
  dpiScale = scale;
  if (!measureSurface) return;
  // Text is measured as it is drawn: hinting makes widths grow unevenly with the scale.
  GdipResetWorldTransform(measureSurface);
  GdipScaleWorldTransform(measureSurface, REAL(scale), REAL(scale), MatrixOrderPrepend);
}

canvas newCanvas(HDC dc) {
  GpGraphics* g = nullptr;
  if (GdipCreateFromHDC(dc, &g) != Ok) return canvas();
  setup(g);
  return canvas(g);
}

void paintWindow(HWND w, const paintFn& paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r = clientRect(w);
  int W = r.right - r.left, H = r.bottom - r.top;
  if (dc && W > 0 && H > 0) {
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, W, H);
    HGDIOBJ old = SelectObject(mem, bmp);
    {
      canvas c = newCanvas(mem);
      if (c.g) paint(c, W / dpiScale, H / dpiScale);
    }
    BitBlt(dc, 0, 0, W, H, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
  }
  EndPaint(w, &ps);
}

// ---- canvas

canvas& canvas::operator=(canvas&& o) noexcept {
  if (this != &o) {
    free();
    g = o.g;
    o.g = nullptr;
  }
  return *this;
}

void canvas::free() {
  if (g) GdipDeleteGraphics(g);
  g = nullptr;
}

void canvas::clear(argb c) { GdipGraphicsClear(g, c); }

void canvas::fill(argb c, double x, double y, double w, double h) {
  if (w <= 0 || h <= 0) return;
  brushOwner b(c);
  GdipFillRectangle(g, b.b, REAL(x), REAL(y), REAL(w), REAL(h));
}

void canvas::rrect(argb c, double x, double y, double w, double h, double r) {
  if (w <= 0 || h <= 0) return;
  pathOwner p;
  addRoundPath(p.p, x, y, w, h, r);
  brushOwner b(c);
  GdipFillPath(g, b.b, p.p);
}

void canvas::pill(std::string_view label, argb c, bool hover, double x, double y, double w, double h, double px) {
  if (hover) c = lighter(c);
  pathOwner p;
  addRoundPath(p.p, x, y, w, h, h / 2);
  GpLineGradient* grad = nullptr;
  GpRectF r = rectOf(x, y - 1, w, h + 2);
  if (GdipCreateLineBrushFromRect(&r, c, darker(c), LinearGradientModeVertical, WrapModeTile, &grad) != Ok)
    grad = nullptr;
  brushOwner b = grad ? brushOwner(static_cast<GpBrush*>(grad)) : brushOwner(c);
  GdipFillPath(g, b.b, p.p);
  text(label, bold, col::white, 1, 1, px, x, y, w, h);
}

void canvas::ellipse(argb c, double x, double y, double w, double h) {
  brushOwner b(c);
  GdipFillEllipse(g, b.b, REAL(x), REAL(y), REAL(w), REAL(h));
}

void canvas::ellipseLine(argb c, double x, double y, double w, double h, double penWidth) {
  penOwner p(c, penWidth);
  GdipDrawEllipse(g, p.p, REAL(x), REAL(y), REAL(w), REAL(h));
}

void canvas::frame(argb c, double x, double y, double w, double h) {
  penOwner p(c, 1);
  GdipDrawRectangle(g, p.p, REAL(x + 0.5), REAL(y + 0.5), REAL(w - 1), REAL(h - 1));
}

void canvas::textFam(std::string_view s, const std::string& fam, int style, argb c, int align, int lineAlign, double px,
                     double x, double y, double w, double h) {
  if (s.empty() || w < 4 || h < 4) return;
  drawString(g, s, gpFont(fam, style, px), gpFormat(align, lineAlign, false), c, x, y, w, h);
  if (cut) checkFits(s, gpFont(fam, style, px), gpFormat(align, lineAlign, false), x, y, w, h);
}

void canvas::text(std::string_view s, int style, argb c, int align, int lineAlign, double px, double x, double y,
                  double w, double h) {
  textFam(s, uiFont, style, c, align, lineAlign, px + fontAdd, x, y, w, h);
}

void canvas::glyph(char32_t code, argb c, double px, double x, double y, double w, double h) {
  if (!iconFontInstalled()) {
    drawIconShape(*this, code, c, px, x, y, w, h);
    return;
  }
  std::wstring s;
  if (code > 0xFFFF) {
    char32_t v = code - 0x10000;
    s = {wchar_t(0xD800 + (v >> 10)), wchar_t(0xDC00 + (v & 0x3FF))};
  } else {
    s = {wchar_t(code)};
  }
  GpFont* font = gpFont(iconFont, regular, px);
  GpStringFormat* fmt = gpFormat(1, 1, false);
  if (!font || !fmt) return;
  brushOwner b(c);
  GpRectF r = rectOf(x, y, w, h);
  GdipDrawString(g, s.c_str(), INT(s.size()), font, &r, fmt, b.b);
}

void canvas::wrap(std::string_view s, int style, argb c, int align, double px, double x, double y, double w, double h) {
  if (s.empty()) return;
  drawString(g, s, gpFont(uiFont, style, px + fontAdd), gpFormat(align, 0, true), c, x, y, w, h);
  if (cut) checkFits(s, gpFont(uiFont, style, px + fontAdd), gpFormat(align, 0, true), x, y, w, h);
}

void canvas::checkFits(std::string_view s, GpFont* font, GpStringFormat* fmt, double x, double y, double w, double h) {
  if (!g || !font || !fmt) return;
  auto t = u16(s);
  GpRectF r = rectOf(x, y, w, h), box{};
  INT chars = 0, lines = 0;
  if (GdipMeasureString(g, t.c_str(), INT(t.size()), font, &r, fmt, &box, &chars, &lines) != Ok) return;
  // Measured on this surface, with its scale, its font and the layout's rectangle.
  if (chars < INT(t.size()) || box.Width > r.Width + 0.5) cut->push_back(std::string(s));
}

void canvas::image(const gimg* img, double x, double y, double w, double h) {
  if (!img || !img->h) return;
  GdipDrawImageRect(g, img->h, REAL(x), REAL(y), REAL(w), REAL(h));
}

void canvas::imageFit(const gimg* img, double x, double y, double w, double h, double maxScale) {
  if (!img || !img->h || w < 2 || h < 2) return;
  box b = fitRect(img->w, img->hh, {x, y, w, h}, maxScale);
  // The picture is brought to its device size once (by averaging when much smaller) and then copied 1:1
  // on every paint until the picture or its size changes: resampling all of it on every paint costs more
  // than decoding it.
  int dw = roundHalf(b.w * dpiScale), dh = roundHalf(b.h * dpiScale);
  if (dw > 0 && dh > 0 && blitShrunk(*img, b, dw, dh)) return;
  GdipDrawImageRect(g, img->h, REAL(b.x), REAL(b.y), REAL(b.w), REAL(b.h));
}

bool canvas::blitShrunk(const gimg& img, box b, int dw, int dh) {
  // Only for a plain scale and shift; the world transform then maps the rectangle onto device pixels.
  GpMatrix* m = nullptr;
  if (GdipCreateMatrix(&m) != Ok) return false;
  REAL e[6] = {};
  GdipGetWorldTransform(g, m);
  GdipGetMatrixElements(m, e);
  GdipDeleteMatrix(m);
  if (e[1] != 0 || e[2] != 0) return false;
  HBITMAP bmp = img.shrunk(dw, dh);
  if (!bmp) return false;
  int x = roundHalf(e[0] * b.x + e[4]), y = roundHalf(e[3] * b.y + e[5]);
  HDC dc = nullptr;
  if (GdipGetDC(g, &dc) != Ok || !dc) return false;
  HDC src = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(src, bmp);
  if (img.smallOpaque) {
    BitBlt(dc, x, y, dw, dh, src, 0, 0, SRCCOPY);
  } else {
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    GdiAlphaBlend(dc, x, y, dw, dh, src, 0, 0, dw, dh, bf);
  }
  SelectObject(src, old);
  DeleteDC(src);
  GdipReleaseDC(g, dc);
  return true;
}

void canvas::translate(double dx, double dy) { GdipTranslateWorldTransform(g, REAL(dx), REAL(dy), MatrixOrderPrepend); }

void canvas::clip(double x, double y, double w, double h) {
  GdipSetClipRect(g, REAL(x), REAL(y), REAL(w), REAL(h), CombineModeReplace);
}

void canvas::unclip() { GdipResetClip(g); }

// ---- images

gimg& gimg::operator=(gimg&& o) noexcept {
  if (this != &o) {
    free();
    h = o.h;
    stream = o.stream;
    w = o.w;
    hh = o.hh;
    data = std::move(o.data);
    pixels = std::move(o.pixels);  // the buffer keeps its place: the image still reads it
    fullW = o.fullW;
    fullH = o.fullH;
    small = o.small;
    smallOpaque = o.smallOpaque;
    smallW = o.smallW;
    smallH = o.smallH;
    o.h = nullptr;
    o.stream = nullptr;
    o.small = nullptr;
    o.w = o.hh = o.smallW = o.smallH = o.fullW = o.fullH = 0;
  }
  return *this;
}

void gimg::free() {
  if (small) DeleteObject(small);
  small = nullptr;
  smallW = smallH = 0;
  if (h) GdipDisposeImage(h);
  if (stream) stream->Release();
  h = nullptr;
  stream = nullptr;
  w = hh = fullW = fullH = 0;
  data = {};
  pixels = {};
}

HBITMAP gimg::shrunk(int dw, int dh) const {
  if (small && smallW == dw && smallH == dh) return small;
  if (!h) return nullptr;
  if (small) DeleteObject(small);
  small = nullptr;
  PixelFormat pf = 0;
  GdipGetImagePixelFormat(h, &pf);
  bool rgb24 = pf == PixelFormat24bppRGB;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = dw;
  bi.bmiHeader.biHeight = -dh;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* px = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &px, nullptr, 0);
  if (!bmp || !px) return nullptr;
  if (dw * 4 <= w * 3 && dh * 4 <= hh * 3) {
    // Much smaller: averaging, which resampling would not do as well or as fast.
    GpRect all{0, 0, w, hh};
    BitmapData bits{};
    if (GdipBitmapLockBits(static_cast<GpBitmap*>(h), &all, ImageLockModeRead,
                           rgb24 ? PixelFormat24bppRGB : PixelFormat32bppARGB, &bits) != Ok) {
      DeleteObject(bmp);
      return nullptr;
    }
    shrink(static_cast<const uint8_t*>(bits.Scan0), w, hh, bits.Stride, rgb24 ? 3 : 4, static_cast<uint32_t*>(px), dw,
           dh);
    GdipBitmapUnlockBits(static_cast<GpBitmap*>(h), &bits);
  } else {
    // Near its size or larger: resampled once as a paint would (high-quality bicubic), with the edges
    // continued rather than faded, into premultiplied pixels.
    GpBitmap* target = nullptr;
    GpGraphics* g = nullptr;
    GpImageAttributes* attr = nullptr;
    bool ok = GdipCreateBitmapFromScan0(dw, dh, dw * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(px), &target) == Ok &&
              GdipGetImageGraphicsContext(target, &g) == Ok && GdipCreateImageAttributes(&attr) == Ok;
    if (ok) {
      GdipSetImageAttributesWrapMode(attr, WrapModeTileFlipXY, 0, FALSE);
      GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
      GdipSetPixelOffsetMode(g, PixelOffsetModeHalf);
      ok = GdipDrawImageRectRectI(g, h, 0, 0, dw, dh, 0, 0, w, hh, UnitPixel, attr, nullptr, nullptr) == Ok;
    }
    if (attr) GdipDisposeImageAttributes(attr);
    if (g) GdipDeleteGraphics(g);
    if (target) GdipDisposeImage(target);
    if (!ok) {
      DeleteObject(bmp);
      return nullptr;
    }
  }
  smallOpaque = rgb24 || !(pf & PixelFormatAlpha);
  small = bmp;
  smallW = dw;
  smallH = dh;
  return small;
}

// The decoder's own scaling, which mingw's headers leave out.
constexpr GUID iidSourceTransform{0x3B16811B, 0x6A43, 0x4ec9, {0xB7, 0x13, 0x3D, 0x5A, 0x0C, 0x13, 0xB9, 0x40}};
struct IWICBitmapSourceTransform : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rc, UINT w, UINT h, WICPixelFormatGUID* format,
                                               WICBitmapTransformOptions transform, UINT stride, UINT size,
                                               BYTE* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* w, UINT* h) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};

namespace {

IWICImagingFactory* wicFactory() {
  static IWICImagingFactory* f = [] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the user-interface thread's; a no-op when done
    IWICImagingFactory* p = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&p)))) p = nullptr;
    return p;
  }();
  return f;
}

template <class T>
struct comRef {
  T* p = nullptr;
  comRef() = default;
  comRef(const comRef&) = delete;
  comRef& operator=(const comRef&) = delete;
  ~comRef() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

const char* lastWay = "";

// A JPEG decoder scales by these divisors while it decodes.
constexpr std::array<UINT, 3> decodeDivisors{8, 4, 2};
// Decoded smaller only when shown at this share of its size or less.
constexpr double scaledDecodeBelow = 0.5;

}  // namespace

const char* lastScaledDecode() { return lastWay; }

gimg loadImageAt(std::span<const uint8_t> bytes, int areaW, int areaH, scaledDecode way) {
  lastWay = "";
  static constexpr std::array<uint8_t, 3> jpegStart{0xFF, 0xD8, 0xFF};
  if (areaW <= 0 || areaH <= 0 || bytes.size() < 32 || !std::equal(jpegStart.begin(), jpegStart.end(), bytes.begin()))
    return {};
  IWICImagingFactory* f = wicFactory();
  if (!f) return {};
  comRef<IWICStream> st;
  comRef<IWICBitmapDecoder> dec;
  comRef<IWICBitmapFrameDecode> frame;
  GUID container{};
  if (FAILED(f->CreateStream(&st.p)) ||
      FAILED(st->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()))) ||
      FAILED(f->CreateDecoderFromStream(st.p, nullptr, WICDecodeMetadataCacheOnDemand, &dec.p)) ||
      FAILED(dec->GetContainerFormat(&container)) || container != GUID_ContainerFormatJpeg ||
      FAILED(dec->GetFrame(0, &frame.p)))
    return {};
  UINT W = 0, H = 0;
  if (FAILED(frame->GetSize(&W, &H)) || !W || !H) return {};
  const double fit = std::min(double(areaW) / W, double(areaH) / H);
  if (fit > scaledDecodeBelow) return {};
  const UINT needW = UINT(std::ceil(W * fit)), needH = UINT(std::ceil(H * fit));
  UINT k = 1;
  for (UINT d : decodeDivisors) {
    if ((W + d - 1) / d >= needW && (H + d - 1) / d >= needH) {
      k = d;
      break;
    }
  }
  if (k == 1) return {};
  const UINT w = (W + k - 1) / k, h = (H + k - 1) / k, stride = (w * 3 + 3) & ~3u;
  gimg img;
  img.pixels.resize(size_t(stride) * h);
  const UINT size = UINT(img.pixels.size());
  bool done = false;
  if (way == scaledDecode::transform) {
    comRef<IWICBitmapSourceTransform> t;
    if (SUCCEEDED(frame->QueryInterface(iidSourceTransform, reinterpret_cast<void**>(&t.p)))) {
      UINT cw = w, ch = h;
      WICPixelFormatGUID pf = GUID_WICPixelFormat24bppBGR;
      if (SUCCEEDED(t->GetClosestSize(&cw, &ch)) && cw == w && ch == h && SUCCEEDED(t->GetClosestPixelFormat(&pf)) &&
          pf == GUID_WICPixelFormat24bppBGR &&
          SUCCEEDED(t->CopyPixels(nullptr, w, h, &pf, WICBitmapTransformRotate0, stride, size, img.pixels.data()))) {
        done = true;
        lastWay = "transform";
      }
    }
  }
  // Without the decoder's own scaling (Wine's decoder has none) the scaler decodes the whole picture
  // and then scales it, slower than the whole decode with averaging after it: asked for only as such.
  if (!done && way == scaledDecode::transform) return {};
  if (!done) {
    comRef<IWICBitmapScaler> sc;
    comRef<IWICFormatConverter> conv;
    if (FAILED(f->CreateBitmapScaler(&sc.p)) || FAILED(sc->Initialize(frame.p, w, h, WICBitmapInterpolationModeFant)) ||
        FAILED(f->CreateFormatConverter(&conv.p)) ||
        FAILED(conv->Initialize(sc.p, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                WICBitmapPaletteTypeCustom)) ||
        FAILED(conv->CopyPixels(nullptr, stride, size, img.pixels.data())))
      return {};
    lastWay = "scaler";
  }
  GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromScan0(INT(w), INT(h), INT(stride), PixelFormat24bppRGB, img.pixels.data(), &bmp) != Ok ||
      !bmp) {
    lastWay = "";
    return {};
  }
  img.h = bmp;
  img.w = int(w);
  img.hh = int(h);
  img.fullW = int(W);
  img.fullH = int(H);
  return img;
}

gimg loadImage(std::span<const uint8_t> bytes) {
  gimg img;
  if (bytes.size() < 32 || !pictureKnown(bytes)) return img;  // GDI+ never sees another format
  img.data.assign(bytes.begin(), bytes.end());
  img.stream = SHCreateMemStream(img.data.data(), UINT(img.data.size()));
  if (!img.stream) return gimg();
  GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromStream(img.stream, &bmp) != Ok || !bmp) return gimg();
  img.h = bmp;
  UINT w = 0, h = 0;
  GdipGetImageWidth(img.h, &w);
  GdipGetImageHeight(img.h, &h);
  if (w == 0 || h == 0) return gimg();
  img.w = int(w);
  img.hh = int(h);
  return img;
}

std::vector<uint8_t> icoPNG() {
  HRSRC res = FindResourceW(nullptr, L"TARVOLIN_ICO", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!res) return {};
  HGLOBAL mem = LoadResource(nullptr, res);
  DWORD n = SizeofResource(nullptr, res);
  auto* p = static_cast<const uint8_t*>(mem ? LockResource(mem) : nullptr);
  if (!p) return {};
  return icoPick({p, n});
}

}  // namespace tv
