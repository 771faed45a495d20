// The canvas drawn into an off-screen bitmap and read back pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "surface.h"
#include "ui/gfx.h"

using namespace tv;
using tvt::rgb;
using tvt::surface;

namespace {

struct Canvas : ::testing::Test {
  static void SetUpTestSuite() { tvt::ensureGfx(); }
  // Device pixel of a logical coordinate.
  static int d(double v) { return int(v * dpiScale); }
};

}  // namespace

TEST_F(Canvas, FillsAndRoundedRectangles) {
  surface s(d(200), d(100));
  s.draw([](canvas& c) {
    c.clear(col::bg);
    c.fill(col::red, 10, 10, 40, 40);
    c.fill(col::green, 60, 10, 0, 40);  // empty: nothing
    c.rrect(col::blue, 100, 10, 60, 60, 20);
    c.rrect(col::amber, 170, 10, 20, -5, 4);  // negative height: nothing
    c.frame(col::white, 0, 80, 20, 20);
  });
  EXPECT_EQ(s.at(d(30), d(30)), rgb(col::red));
  EXPECT_EQ(s.at(d(5), d(5)), rgb(col::bg));
  EXPECT_EQ(s.count(rgb(col::green), 10, d(55), 0, d(70), d(60)), 0);
  EXPECT_EQ(s.at(d(130), d(40)), rgb(col::blue));
  EXPECT_EQ(s.at(d(101), d(11)), rgb(col::bg)) << "the corner is rounded off";
  EXPECT_EQ(s.at(d(130), d(11)), rgb(col::blue)) << "the straight top edge is filled";
  EXPECT_EQ(s.count(rgb(col::amber), 10, 0, 0, s.w, s.h), 0);
  // The frame's left line lies on the first pixel column of its rectangle (anti-aliasing may spread it).
  EXPECT_NE(std::max(s.at(0, d(90)), s.at(1, d(90))), rgb(col::bg));
  EXPECT_EQ(s.at(d(10), d(90)), rgb(col::bg));
  EXPECT_EQ(s.at(d(10), d(78)), rgb(col::bg)) << "nothing above the frame";
}

TEST_F(Canvas, PillGradientRunsFromTheColourToItsDarkerShade) {
  for (bool hover : {false, true}) {
    surface s(d(220), d(60));
    s.draw([&](canvas& c) {
      c.clear(0xFF000000);
      c.pill("", col::green, hover, 10, 10, 200, 40);
    });
    argb top = hover ? 0xFF2ABB61 : 0xFF00AE42, bottom = hover ? 0xFF21954D : 0xFF008B34;
    EXPECT_TRUE(surface::similar(s.at(d(110), d(10) + 1), rgb(top), 8)) << std::hex << s.at(d(110), d(10) + 1);
    EXPECT_TRUE(surface::similar(s.at(d(110), d(50) - 2), rgb(bottom), 8)) << std::hex << s.at(d(110), d(50) - 2);
    EXPECT_EQ(s.at(d(11), d(11)), 0u) << "fully round ends";
  }
}

TEST_F(Canvas, PillCaptionIsWhite) {
  surface s(d(220), d(60));
  s.draw([](canvas& c) {
    c.clear(0xFF000000);
    c.pill("Speichern", col::blue, false, 10, 10, 200, 40);
  });
  EXPECT_GT(s.count(0xFFFFFF, 40, d(40), d(10), d(180), d(50)), 20);
}

TEST_F(Canvas, ImageFitLetterboxesAWideImage) {
  auto png = tvt::encode(1280, 720, L"png", [](int, int) { return 0xFF0000u; });
  gimg img = loadImage(png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img.w, 1280);
  EXPECT_EQ(img.hh, 720);
  surface s(d(400), d(400));
  s.draw([&](canvas& c) {
    c.clear(0xFF0000FF);
    c.imageFit(&img, 0, 0, 400, 400, 0);
  });
  // 400 x 225 at y 87.5: bands of 87.5 above and below.
  EXPECT_EQ(s.at(d(200), d(85)), 0x0000FFu);
  EXPECT_EQ(s.at(d(200), d(90)), 0xFF0000u);
  EXPECT_EQ(s.at(d(200), d(310)), 0xFF0000u);
  EXPECT_EQ(s.at(d(200), d(315)), 0x0000FFu);
  EXPECT_EQ(s.at(1, d(200)), 0xFF0000u);
  EXPECT_EQ(s.at(d(400) - 2, d(200)), 0xFF0000u);

  // A scale cap of 3 keeps a 100 x 100 picture at 300 x 300 in a 600 x 600 area.
  auto small = tvt::encode(100, 100, L"png", [](int, int) { return 0x00FF00u; });
  gimg sm = loadImage(small);
  surface t(d(600), d(600));
  t.draw([&](canvas& c) {
    c.clear(0xFF000000);
    c.imageFit(&sm, 0, 0, 600, 600, 3);
  });
  EXPECT_EQ(t.at(d(300), d(300)), 0x00FF00u);
  EXPECT_EQ(t.at(d(160), d(300)), 0x00FF00u);
  EXPECT_EQ(t.at(d(140), d(300)), 0u);
  EXPECT_EQ(t.at(d(300), d(140)), 0u);
  EXPECT_EQ(t.at(d(460), d(300)), 0u);

  // Areas under 2 units in either direction get nothing, even where a thin picture would fill them:
  // a 1 x 50 picture in a 1.9 x 100 strip would be 1.9 x 95.
  auto tall = tvt::encode(1, 50, L"png", [](int, int) { return 0x00FF00u; });
  auto wide = tvt::encode(50, 1, L"png", [](int, int) { return 0x00FF00u; });
  gimg ti = loadImage(tall), wi = loadImage(wide);
  ASSERT_TRUE(ti && wi);
  surface u(d(120), d(120));
  u.draw([&](canvas& c) {
    c.clear(0xFF000000);
    c.imageFit(&ti, 10, 0, 1.9, 100, 0);
    c.imageFit(&wi, 0, 110, 100, 1.9, 0);
  });
  auto drawn = [&] { return u.w * u.h - u.count(0, 0, 0, 0, u.w, u.h); };  // pixels no longer black
  EXPECT_EQ(drawn(), 0);
  u.draw([&](canvas& c) { c.imageFit(&ti, 10, 0, 2, 100, 0); });
  EXPECT_GT(drawn(), d(80)) << "at 2 units it is drawn";
}

TEST_F(Canvas, ShrunkPicturesKeepTransparencyAndPlace) {
  // A picture with a transparent left half, drawn at a quarter of its size (the shrinking path).
  std::vector<uint8_t> png;
  {
    using namespace Gdiplus::DllExports;
    std::vector<uint32_t> px(400 * 400);
    for (int y = 0; y < 400; y++)
      for (int x = 0; x < 400; x++) px[size_t(y * 400 + x)] = x < 200 ? 0x00000000u : 0xFF00FF00u;
    Gdiplus::GpBitmap* b = nullptr;
    GdipCreateBitmapFromScan0(400, 400, 1600, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(px.data()), &b);
    png = tvt::encodeBitmap(b, L"png");
    GdipDisposeImage(b);
  }
  gimg img = loadImage(png);
  ASSERT_TRUE(img);
  surface s(d(200), d(120));
  s.draw([&](canvas& c) {
    c.clear(0xFF0000FF);
    c.translate(50, 10);
    c.imageFit(&img, 0, 0, 100, 100, 0);
  });
  EXPECT_EQ(s.at(d(70), d(60)), 0x0000FFu) << "transparent half shows the background";
  EXPECT_EQ(s.at(d(130), d(60)), 0x00FF00u);
  EXPECT_EQ(s.at(d(155), d(60)), 0x0000FFu) << "nothing right of the fitted area";
  EXPECT_EQ(s.at(d(130), d(5)), 0x0000FFu) << "the translation is applied";
  EXPECT_EQ(s.at(d(130), d(12)), 0x00FF00u);
}

TEST_F(Canvas, TextAppearsEvenWithoutTheUiFont) {
  // The fallback must give the UI font a family on every system (Wine has no "Segoe UI").
  ASSERT_NE(gpFont(uiFont, bold, 12), nullptr);
  surface s(d(300), d(60));
  s.draw([](canvas& c) {
    c.clear(0xFF000000);
    c.text("Kamera ausgeschaltet", bold, 0xFFFFFFFF, 1, 1, 15, 0, 0, 300, 60);
    c.textFam("nichts", uiFont, 0, 0xFFFFFFFF, 0, 0, 15, 0, 0, 3, 60);  // 3 wide: nothing
  });
  EXPECT_GT(s.count(0xFFFFFF, 30, 0, 0, s.w, s.h), 30);
  EXPECT_EQ(s.count(0xFFFFFF, 30, 0, 0, 4, s.h), 0);

  EXPECT_GT(textW("Kamera", regular, 12), 20.f);
  EXPECT_EQ(measure("", uiFont, 0, 12, 0), 0.f);
  float line = textH("x", regular, 12, 100);
  float many = textH("Der Drucker liefert nicht immer sofort ein Bild, bitte etwas warten", regular, 12, 100);
  EXPECT_GT(line, 5.f);
  EXPECT_GT(many, 2.5f * line) << "wrapped at 98 units";
}

TEST_F(Canvas, UnknownFamilyFallsBackToTheUiFontOnce) {
  auto* a = gpFont("Keine Schrift XY", bold, 12);
  EXPECT_EQ(a, gpFont(uiFont, bold, 12));
  EXPECT_EQ(a, gpFont("Keine Schrift XY", bold, 12.04)) << "same px10, same font";
  EXPECT_NE(a, gpFont(uiFont, regular, 12));
  EXPECT_EQ(gpFormat(1, 1, false), gpFormat(1, 1, false));
  EXPECT_NE(gpFormat(1, 1, false), gpFormat(1, 1, true));
}

TEST_F(Canvas, EveryIconIsDrawnInItsColourAndDiffersFromTheOthers) {
  const char32_t codes[] = {0xE8BB, 0xE921, 0xE897, 0xE713, 0xE718, 0xE77A, 0xE722,
                            0xE81E, 0xE82F, 0xE8B9, 0xE714, 0xE739, 0xE73A};
  std::vector<std::vector<bool>> masks;
  for (char32_t code : codes) {
    surface s(d(40), d(40));
    s.draw([&](canvas& c) {
      c.clear(0xFF000000);
      c.glyph(code, col::green, 20, 5, 5, 30, 30);
    });
    int inside = s.count(rgb(col::green), 40, d(5), d(5), d(35), d(35));
    // Even the minimise bar, the thinnest of them, covers more than a few pixels at 20 units.
    EXPECT_GT(inside, d(20)) << std::hex << uint32_t(code);
    EXPECT_EQ(s.count(rgb(col::green), 40, 0, 0, s.w, s.h), inside) << "stays in its box " << uint32_t(code);
    std::vector<bool> m;
    for (int y = 0; y < s.h; y++)
      for (int x = 0; x < s.w; x++) m.push_back(s.at(x, y) != 0);
    masks.push_back(std::move(m));
  }
  // Each icon has a shape of its own: any two differ in a good number of pixels (pin and unpin,
  // empty and ticked check box included).
  for (size_t a = 0; a < masks.size(); a++)
    for (size_t b = a + 1; b < masks.size(); b++) {
      int diff = 0;
      for (size_t i = 0; i < masks[a].size(); i++) diff += masks[a][i] != masks[b][i];
      EXPECT_GT(diff, d(15)) << std::hex << uint32_t(codes[a]) << " and " << uint32_t(codes[b]);
    }
}

TEST_F(Canvas, LoadImageRejectsShortAndBrokenBytes) {
  auto png = tvt::encode(64, 48, L"png", [](int x, int) { return x < 32 ? 0xFF0000u : 0x0000FFu; });
  ASSERT_GT(png.size(), 32u);
  EXPECT_FALSE(loadImage(std::span(png).first(31)));
  std::mt19937 rnd(7);
  std::vector<uint8_t> noise(100);
  for (auto& b : noise) b = uint8_t(rnd());
  EXPECT_FALSE(loadImage(noise));
  gimg ok = loadImage(png);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.w, 64);
  EXPECT_EQ(ok.hh, 48);
  gimg moved = std::move(ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(moved);
  moved.free();
  EXPECT_FALSE(moved);
  EXPECT_EQ(moved.w, 0);

  auto jpeg = tvt::encode(320, 240, L"jpeg", [](int x, int y) { return uint32_t(x ^ y) & 0xFF; });
  gimg j = loadImage(jpeg);
  ASSERT_TRUE(j);
  EXPECT_EQ(j.w, 320);
  auto cut = std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40);
  surface s(8, 8);  // a truncated JPEG may decode to something or nothing, but must not crash a paint
  gimg c = loadImage(cut);
  s.draw([&](canvas& cv) { cv.image(&c, 0, 0, 8, 8); });
}

// Pictures come from the network: only JPEG and PNG reach GDI+, never a metafile or another format it
// could read.
TEST_F(Canvas, LoadImageTakesOnlyJpegAndPng) {
  auto fill = [](int x, int) { return x < 16 ? 0xFF0000u : 0x00FF00u; };
  for (const wchar_t* other : {L"bmp", L"tiff"}) {
    auto bytes = tvt::encode(32, 32, other, fill);
    ASSERT_GT(bytes.size(), 32u) << "no encoder for " << other;
    EXPECT_FALSE(loadImage(bytes)) << other;
  }
  // Wine's GIF encoder gives no picture: a 1 x 1 GIF by hand.
  const uint8_t gif[] = {'G',  'I', 'F', '8', '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    0xFF, 0xFF,
                         0xFF, 0,   0,   0,   0x21, 0xF9, 4, 1, 0, 0,    0,    0, 0x2C, 0,    0,
                         0,    0,   1,   0,   1,    0,    0, 2, 2, 0x44, 1,    0, 0x3B};
  EXPECT_FALSE(loadImage(gif));
  HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(dc);
  Rectangle(dc, 0, 0, 50, 40);
  HENHMETAFILE emf = CloseEnhMetaFile(dc);
  std::vector<uint8_t> meta(GetEnhMetaFileBits(emf, 0, nullptr));
  GetEnhMetaFileBits(emf, UINT(meta.size()), meta.data());
  DeleteEnhMetaFile(emf);
  ASSERT_GT(meta.size(), 32u);
  EXPECT_FALSE(loadImage(meta));
  for (const wchar_t* known : {L"png", L"jpeg"}) EXPECT_TRUE(loadImage(tvt::encode(32, 32, known, fill))) << known;
}

TEST_F(Canvas, IconPictureIsTheProgramIconAt128Pixels) {
  auto png = icoPNG();
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  gimg img = loadImage(png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img.w, 128);
  EXPECT_EQ(img.hh, 128);
}

// A camera JPEG shown at half its size or less is decoded smaller; painted, it is the same picture as
// the full decode, within a small tolerance. Shown larger, or not a JPEG: nothing, and the full decode
// serves.
TEST_F(Canvas, ScaledDecodeShowsTheSamePicture) {
  auto jpeg = tvt::encode(1920, 1080, L"jpeg", [](int x, int y) {
    int r = x * 255 / 1920, g = y * 255 / 1080, b = ((x / 40 + y / 40) % 2) * 200;  // gradients and squares
    return uint32_t(r << 16 | g << 8 | b);
  });
  gimg full = loadImage(jpeg);
  ASSERT_TRUE(full);
  const int areaW = 548, areaH = 308;
  auto painted = [&](const gimg& img) {
    std::vector<uint32_t> out;
    surface s(areaW, areaH);
    s.draw([&](canvas& c) {
      c.clear(0xFF000000);
      c.imageFit(&img, 0, 0, areaW / dpiScale, areaH / dpiScale, 0);
    });
    for (int y = 0; y < areaH; y++)
      for (int x = 0; x < areaW; x++) out.push_back(s.at(x, y));
    return out;
  };
  const auto want = painted(full);
  for (scaledDecode way : {scaledDecode::transform, scaledDecode::scaler}) {
    gimg small = loadImageAt(jpeg, areaW, areaH, way);
    if (!small && way == scaledDecode::transform) {
      std::printf("the JPEG decoder does not scale here (Wine's has no transform): the whole decode serves\n");
      continue;
    }
    ASSERT_TRUE(small) << int(way);
    std::printf("scaled decode asked as %s ran as %s\n", way == scaledDecode::transform ? "transform" : "scaler",
                lastScaledDecode());
    EXPECT_EQ(small.w, 960) << "half the size covers 548 x 308";
    EXPECT_EQ(small.hh, 540);
    EXPECT_EQ(small.fullW, 1920);
    EXPECT_TRUE(small.reduced());
    const auto got = painted(small);
    // The two ways filter differently: close on average, and far apart only at a few of the squares'
    // edges (a shifted, stretched or discoloured picture differs everywhere).
    const int farApart = 48;
    const double meanMax = 4.0, farShareMax = 0.03;
    double sum = 0;
    size_t apart = 0;
    for (size_t i = 0; i < got.size(); i++)
      for (int sh : {0, 8, 16}) {
        int d = std::abs(int(got[i] >> sh & 0xFF) - int(want[i] >> sh & 0xFF));
        sum += d;
        apart += d > farApart;
      }
    const double mean = sum / double(got.size() * 3);
    EXPECT_LT(mean, meanMax) << int(way);
    EXPECT_LT(double(apart) / double(got.size() * 3), farShareMax) << int(way);
  }
  // An eighth: a 1920 x 1080 picture shown at 200 x 113 decodes at 240 x 135.
  gimg eighth = loadImageAt(jpeg, 200, 200, scaledDecode::scaler);
  ASSERT_TRUE(eighth);
  EXPECT_EQ(eighth.w, 240);
  EXPECT_EQ(eighth.hh, 135);
  const scaledDecode any = scaledDecode::scaler;
  EXPECT_FALSE(loadImageAt(jpeg, 1000, 600, any)) << "shown at more than half its size";
  EXPECT_FALSE(loadImageAt(tvt::encode(1920, 1080, L"png", [](int, int) { return 0u; }), 300, 200, any)) << "a PNG";
  std::vector<uint8_t> noise(5000, 0x5A);
  noise[0] = 0xFF, noise[1] = 0xD8, noise[2] = 0xFF;
  EXPECT_FALSE(loadImageAt(noise, 300, 200, any));
}
