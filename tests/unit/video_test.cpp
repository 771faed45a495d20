// The video path's pieces that need no ffmpeg: the address, the arguments, cutting ffmpeg's output
// into images, its error output, and the Windows command line.
#include <gtest/gtest.h>

#include <algorithm>

#include "camera/video.h"
#include "core/proc.h"
#include "support.h"

using namespace tv;
using tvt::joined;

namespace {

bytes b(std::string_view s) { return bytes(s.begin(), s.end()); }
bytes sub(const bytes& v, size_t from, size_t n = std::string::npos) {
  n = std::min(n, v.size() - from);
  return bytes(v.begin() + ptrdiff_t(from), v.begin() + ptrdiff_t(from + n));
}
// A JPEG-like image of n bytes: start marker, filler without 0xFF, end marker.
bytes img(size_t n, uint8_t fill = 0x11) {
  bytes r(n, fill);
  r[0] = 0xFF, r[1] = 0xD8, r[n - 2] = 0xFF, r[n - 1] = 0xD9;
  return r;
}

struct fed {
  std::vector<bytes> images;
  bytes kept;
};
fed feedAll(const std::vector<bytes>& pieces) {
  fed f;
  jpegSplitter s;
  for (auto& p : pieces) s.feed(p, [&](bytes i) { f.images.push_back(std::move(i)); });
  f.kept = s.pending;
  return f;
}

}  // namespace

TEST(Video, StreamAddressAndArguments) {
  EXPECT_EQ(escapeData("Az09-_.~"), "Az09-_.~");
  EXPECT_EQ(escapeData("a@b/c+d e"), "a%40b%2Fc%2Bd%20e");
  EXPECT_EQ(escapeData("\xC3\xBC%:"), "%C3%BC%25%3A");
  const std::string url = rtspUrl("192.168.1.20", "12@4/6+8 ");
  EXPECT_EQ(url, "rtsps://bblp:12%404%2F6%2B8%20@192.168.1.20:322/streaming/live/1");
  const std::vector<std::string> front{"-hide_banner", "-loglevel", "error", "-nostdin"},
      back{"-an", "-vf", "fps=2", "-q:v", "5", "-f", "mjpeg", "pipe:1"},
      list{"-f", "concat", "-safe", "0", "-protocol_whitelist", "pipe,tls,tcp", "-i", "pipe:0"};
  auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
  };
  const std::string entry = "ffconcat version 1.0\nfile '" + url + "'\n";
  struct {
    videoInput how;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {videoInput::listWithOptions, join({front, list, back}),
       entry + "option rtsp_transport tcp\noption tls_verify 0\n"},
      {videoInput::list, join({front, list, back}), entry},
      {videoInput::urlWithTlsVerify, join({front, {"-rtsp_transport", "tcp", "-tls_verify", "0", "-i", url}, back}),
       ""},
      {videoInput::url, join({front, {"-rtsp_transport", "tcp", "-i", url}, back}), ""},
  };
  for (auto& c : cases) {
    auto call = ffmpegArgs(url, c.how);
    EXPECT_EQ(call.args, c.args) << int(c.how);
    EXPECT_EQ(call.input, c.input) << int(c.how);
  }
  // A quote in the address stays inside the list's one token; a line end cannot start another entry.
  EXPECT_EQ(ffmpegArgs("rtsps://bblp:1@a'b\nfile x:322/s", videoInput::list).input,
            "ffconcat version 1.0\nfile 'rtsps://bblp:1@a'\\''bfile x:322/s'\n");
}

// Each form is left only when the build refused it, and only for the next one.
TEST(Video, AddressFormsInTurn) {
  const std::string optionRefused =
      "[concat @ 0000000000cb3a00] Line 3: unknown keyword 'option'\n"
      "pipe:0: Invalid data found when processing input\n";
  const std::string noConcat = "Unknown input format: 'concat'\n";
  const std::string tlsRefused = "Option tls_verify not found.\n";
  const std::string unauthorized =
      "[concat @ 0x5] Impossible to open 'rtsps://bblp:x@10.0.0.5:322/streaming/live/1'\n"
      "pipe:0: Server returned 401 Unauthorized (authorization failed)\n";
  using v = videoInput;
  struct {
    v how;
    std::string out;
    v next;
  } cases[] = {
      {v::listWithOptions, optionRefused, v::list},
      {v::listWithOptions, noConcat, v::urlWithTlsVerify},
      {v::listWithOptions, unauthorized, v::listWithOptions},
      {v::list, optionRefused, v::list},
      {v::list, noConcat, v::urlWithTlsVerify},
      {v::list, unauthorized, v::list},
      {v::urlWithTlsVerify, tlsRefused, v::url},
      {v::urlWithTlsVerify, noConcat, v::urlWithTlsVerify},
      {v::url, tlsRefused, v::url},
  };
  for (auto& c : cases) EXPECT_EQ(nextInput(c.how, ffmpegEnded(c.out, "x")), c.next) << int(c.how) << " " << c.out;
}

TEST(Video, LimitedBufKeepsTheRecentOutput) {
  limitedBuf l;
  l.max = 10;
  auto w = [&](std::string_view s) { return l.write(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())); };
  EXPECT_EQ(w("0123456789"), 10u);
  EXPECT_EQ(w("ab"), 2u);  // 10 bytes held: not more than max yet
  EXPECT_EQ(l.b, "0123456789ab");
  EXPECT_EQ(w("cd"), 2u);  // 12 > 10: emptied first
  EXPECT_EQ(l.b, "cd");
  EXPECT_EQ(limitedBuf{}.max, 16384u);
}

TEST(Video, SplitJpegs) {
  const bytes a = img(300, 0x11), c = img(500, 0x22), d = img(200, 0x33);
  const bytes junk = b("garbage\xFF\x00 more");
  struct {
    const char* name;
    std::vector<bytes> pieces;
    std::vector<bytes> images;
    bytes kept;
  } cases[] = {
      {"two images and the start of a third", {joined({a, c, sub(d, 0, 50)})}, {a, c}, sub(d, 0, 50)},
      {"start marker split across pieces", {joined({junk, sub(a, 0, 1)}), sub(a, 1)}, {a}, sub(a, 299)},
      {"end marker split across pieces", {sub(a, 0, 299), sub(a, 299)}, {a}, sub(a, 299)},
      {"an image in many small pieces",
       {sub(c, 0, 7), sub(c, 7, 100), sub(c, 107, 1), sub(c, 108, 391), sub(c, 499)},
       {c},
       sub(c, 499)},
      {"garbage between images", {joined({junk, a, junk, c, junk})}, {a, c}, sub(junk, junk.size() - 1)},
      {"no start marker keeps the last byte", {junk}, {}, sub(junk, junk.size() - 1)},
      {"a start marker inside an image belongs to it",
       {joined({sub(a, 0, 100), b("\xFF\xD8"), sub(a, 100)})},
       {joined({sub(a, 0, 100), b("\xFF\xD8"), sub(a, 100)})},
       b("\xD9")},
      {"0xFF before the end marker",
       {joined({b("\xFF\xD8\x01\xFF"), b("\xFF\xD9")})},
       {b("\xFF\xD8\x01\xFF\xFF\xD9")},
       b("\xD9")},
      {"empty pieces", {{}, a, {}, {}}, {a}, sub(a, 299)},
      {"nothing at all", {{}, {}}, {}, {}},
  };
  for (auto& t : cases) {
    auto f = feedAll(t.pieces);
    EXPECT_EQ(f.images, t.images) << t.name;
    EXPECT_EQ(f.kept, t.kept) << t.name;
  }
  // The one-buffer form.
  std::vector<bytes> got;
  EXPECT_EQ(splitJpegs(joined({junk, a, c, sub(d, 0, 9)}), [&](bytes i) { got.push_back(std::move(i)); }),
            sub(d, 0, 9));
  EXPECT_EQ(got, (std::vector<bytes>{a, c}));
}

TEST(Video, AnImageThatNeverEndsIsDropped) {
  // Up to the bound an image is kept; beyond it the open bytes go, and the stream goes on. The image
  // that is too big stays open for a few pieces past the bound.
  const bytes big = img(videoPendingMax), tooBig = img(videoPendingMax + 3 * videoPiece), next = img(400);
  std::vector<size_t> sizes;
  jpegSplitter s;
  size_t most = 0;
  auto feedPieces = [&](const bytes& v) {
    for (size_t at = 0; at < v.size(); at += videoPiece) {
      s.feed(sub(v, at, videoPiece), [&](bytes i) { sizes.push_back(i.size()); });
      most = std::max(most, s.pending.size());
    }
  };
  feedPieces(big);
  feedPieces(tooBig);
  feedPieces(next);
  EXPECT_EQ(sizes, (std::vector<size_t>{videoPendingMax, 400}));
  EXPECT_LE(most, videoPendingMax);
}

TEST(Video, ErrorOutputMaskedAndClassified) {
  struct {
    std::string out, code, message;
  } cases[] = {
      {"", "12345678", "ffmpeg beendet"},
      {"\n  \r\n", "12345678", "ffmpeg beendet"},
      {"[rtsp @ 0x55] method DESCRIBE failed: 401 Unauthorized\n"
       "rtsps://bblp:wrong@127.0.0.1:322/streaming/live/1: Server returned 401 Unauthorized (authorization failed)\n",
       "wrong", "ffmpeg beendet: Videostream: Access Code falsch?"},
      {"[tcp @ 0x1] Connection to tcp://10.0.0.5:322?timeout=0 failed: Connection refused\r\n"
       "rtsps://bblp:x@10.0.0.5:322/streaming/live/1: Connection refused\r\n",
       "x", "ffmpeg beendet: Videostream nicht erreichbar - LAN Mode Liveview an?"},
      {"rtsps://bblp:abc@10.0.0.5:322/streaming/live/1: Connection timed out\n", "abc",
       "ffmpeg beendet: Videostream nicht erreichbar - LAN Mode Liveview an?"},
      // The code holds "401": masked before the classification, so no false access-code message.
      {"rtsps://bblp:40123456@10.0.0.5:322/streaming/live/1: Invalid data found when processing input\n\n", "40123456",
       "ffmpeg beendet: rtsps://***@10.0.0.5:322/streaming/live/1: Invalid data found when processing input"},
      {"first\nError while decoding stream #0:0: Invalid data\n", "1",
       "ffmpeg beendet: Error while decoding stream #0:0: Invalid data"},
  };
  for (auto& c : cases) EXPECT_EQ(ffmpegEnded(c.out, c.code).message(), c.message) << c.out;
  EXPECT_TRUE(ffmpegEnded("Option tls_verify not found.\n", "1").noTlsVerify);
  EXPECT_FALSE(ffmpegEnded("Option tls_verify not found.\nsomething else\n", "1").noTlsVerify);
}

TEST(Video, AccessCodeMasked) {
  struct {
    std::string text, code, masked;
  } cases[] = {
      {"rtsps://bblp:12345678@192.168.1.20:322/streaming/live/1: End of file", "12345678",
       "rtsps://***@192.168.1.20:322/streaming/live/1: End of file"},
      {"RTSP://user:pw@host/x and rtsps://a:b@h:1?q", "", "RTSP://***@host/x and rtsps://***@h:1?q"},
      {"rtsps://bblp:a%40b%2Fc@h:322/s failed; code a@b/c refused", "a@b/c",
       "rtsps://***@h:322/s failed; code *** refused"},
      {"rtsps://bblp:a@b@h:322/s", "a@b", "rtsps://***@h:322/s"},
      {"tcp://127.0.0.1:322?timeout=0 and rtsps://h:322/a@b", "zz",
       "tcp://127.0.0.1:322?timeout=0 and rtsps://h:322/a@b"},
      {"rtsps://", "x", "rtsps://"},
      {"overlapping copies: xababay, and a code cut by a mask: a/b", "aba",
       "overlapping copies: x***y, and a code cut by a mask: a/b"},
      {"rtsp://u/p@h", "/p", "rtsp://***@h"},
      {"rtsps://rtsp://u:p@h/", "", "rtsps://rtsp://***@h/"},
  };
  for (auto& c : cases) EXPECT_EQ(maskSecrets(c.text, c.code), c.masked) << c.text;
}

TEST(Video, WindowsCommandLine) {
  struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-i", "rtsps://bblp:a%20b@1.2.3.4:322/x"},
       R"("C:\Program Files\ff\ffmpeg.exe" -i rtsps://bblp:a%20b@1.2.3.4:322/x)"},
      {{"two words", ""}, R"("C:\Program Files\ff\ffmpeg.exe" "two words" "")"},
      {{R"(say "hi")", R"(a\"b)", R"(back\slash)"},
       R"("C:\Program Files\ff\ffmpeg.exe" "say \"hi\"" "a\\\"b" back\slash)"},
      {{R"(ends\ )", R"(dir with\)", "tab\there"},
       R"("C:\Program Files\ff\ffmpeg.exe" "ends\ " "dir with\\" "tab)"
       "\t"
       R"(here")"},
  };
  for (auto& c : cases) EXPECT_EQ(winCmdLine(R"(C:\Program Files\ff\ffmpeg.exe)", c.args), c.line);
}

// Pictures at the size they are shown, never larger than the stream, and ffmpeg started again only when
// they would change by more than a quarter.
TEST(Video, SizeRule) {
  const videoSource none{}, hd{{1920, 1080}, true}, small{{640, 360}, true}, shapeHd{{548, 308}, false};
  struct {
    videoSource source;
    pixSize shown, current, ask;
    bool restart;
  } cases[] = {
      // Nothing shown yet: what runs stays.
      {hd, {}, {548, 308}, {548, 308}, false},
      {none, {}, {}, {}, false},
      // A first size while ffmpeg makes full pictures of a stream not known yet.
      {none, {548, 308}, {}, {548, 308}, true},
      {hd, {548, 308}, {}, {548, 308}, true},
      // Small steps keep the running ffmpeg; more than a quarter either way starts it again.
      {hd, {548, 308}, {548, 308}, {548, 308}, false},
      {hd, {680, 383}, {548, 308}, {680, 383}, false},
      {hd, {690, 388}, {548, 308}, {690, 388}, true},
      {hd, {440, 248}, {548, 308}, {440, 248}, false},
      {hd, {430, 242}, {548, 308}, {430, 242}, true},
      {shapeHd, {690, 388}, {548, 308}, {690, 388}, true},
      // Only the picture counts: a taller area beside a picture bound by its width changes nothing.
      {hd, {548, 500}, {548, 308}, {548, 500}, false},
      // Never larger than the stream: an area holding all of it asks for the stream's own size, and a
      // stream already shown whole is not started again for a still larger area.
      {small, {1280, 720}, {400, 225}, {}, true},
      {small, {1280, 720}, {600, 338}, {}, false},
      {small, {1280, 720}, {548, 308}, {}, false},
      {small, {2000, 300}, {}, {2000, 300}, false},
      {hd, {3840, 2160}, {}, {}, false},
      {hd, {1920, 1080}, {1400, 788}, {}, true},
  };
  for (auto& c : cases) {
    videoSizing got = videoSizeFor(c.source, c.shown, c.current);
    EXPECT_EQ(got.ask, c.ask) << c.shown.w << "x" << c.shown.h << " from " << c.current.w << "x" << c.current.h;
    EXPECT_EQ(got.restart, c.restart) << c.shown.w << "x" << c.shown.h << " from " << c.current.w << "x" << c.current.h;
  }
  // The pictures ffmpeg makes: fitted with the stream's shape, not larger than it when its size is known.
  EXPECT_EQ(videoPictureSize(hd, {548, 500}), (pixSize{548, 308}));
  EXPECT_EQ(videoPictureSize(small, {1280, 720}), (pixSize{640, 360}));
  EXPECT_EQ(videoPictureSize(shapeHd, {1096, 1000}), (pixSize{1096, 616}));
  EXPECT_EQ(videoPictureSize(none, {300, 200}), (pixSize{300, 200}));
  EXPECT_EQ(videoPictureSize(none, {}), (pixSize{}));
}

TEST(Video, ArgumentsForRateAndSize) {
  auto vf = [](int fps, pixSize box) {
    auto a = ffmpegArgs("rtsps://x", videoInput::list, fps, box).args;
    auto at = std::find(a.begin(), a.end(), "-vf");
    return at == a.end() || at + 1 == a.end() ? std::string() : *(at + 1);
  };
  EXPECT_EQ(vf(2, {}), "fps=2");
  EXPECT_EQ(vf(15, {548, 308}),
            "fps=15,scale=w='min(iw,548)':h='min(ih,308)':force_original_aspect_ratio=decrease:flags=area");
}

TEST(Video, JpegSize) {
  // Start marker, a fill byte, an application segment, then the frame header (baseline and progressive).
  auto jpeg = [](uint8_t sof, int w, int h) {
    bytes j{0xFF, 0xD8, 0xFF, 0xFF, 0xE0, 0x00, 0x04, 0x11, 0x22, 0xFF, sof, 0x00, 0x11, 0x08};
    j.insert(j.end(), {uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 3, 1, 0x22, 0});
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
  };
  EXPECT_EQ(jpegSize(jpeg(0xC0, 1920, 1080)), (pixSize{1920, 1080}));
  EXPECT_EQ(jpegSize(jpeg(0xC2, 548, 307)), (pixSize{548, 307}));
  EXPECT_EQ(jpegSize(jpeg(0xC4, 548, 307)), (pixSize{}));  // a table, not a frame header
  auto cut = jpeg(0xC0, 1920, 1080);
  cut.resize(12);
  EXPECT_EQ(jpegSize(cut), (pixSize{}));
  EXPECT_EQ(jpegSize(b("not a picture at all")), (pixSize{}));
}

// The window's wishes reach the worker: a size once it has stayed, and one full picture while the
// pictures come smaller than the stream.
TEST(Video, AskOfTheWindow) {
  videoAsk a;
  const moment t0 = clock::now();
  EXPECT_EQ(a.settled(t0 + 10s), (pixSize{}));
  a.shown({548, 308}, t0);
  EXPECT_EQ(a.latest(), (pixSize{548, 308}));
  EXPECT_EQ(a.settled(t0 + videoSizeSettle - 1ms), (pixSize{}));
  EXPECT_EQ(a.settled(t0 + videoSizeSettle), (pixSize{548, 308}));
  // Painting the same size again does not start the wait anew; another size does.
  a.shown({548, 308}, t0 + 5s);
  EXPECT_EQ(a.settled(t0 + 5s), (pixSize{548, 308}));
  a.shown({700, 394}, t0 + 5s);
  EXPECT_EQ(a.settled(t0 + 5s + videoSizeSettle / 2), (pixSize{}));

  EXPECT_FALSE(a.wantFull()) << "full-size pictures come anyway";
  EXPECT_FALSE(a.takeFull());
  a.scaling(true);
  EXPECT_TRUE(a.wantFull());
  EXPECT_TRUE(a.takeFull());
  EXPECT_FALSE(a.takeFull()) << "one request, one picture";
}
