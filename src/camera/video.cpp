#include "camera/video.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "core/ascii.h"
#include "core/fspath.h"
#include "core/patterns.h"
#include "core/queue.h"

namespace tv {

size_t limitedBuf::write(std::span<const uint8_t> p) {
  if (b.size() > max) b.clear();
  b.append(reinterpret_cast<const char*>(p.data()), p.size());
  return p.size();
}

std::string escapeData(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string rtspUrl(std::string_view ip, std::string_view code) {
  return "rtsps://bblp:" + escapeData(code) + "@" + std::string(ip) + ":322/streaming/live/1";
}

namespace {

// A text as one quoted token of a concat list: quotes closed, escaped and opened again; line ends
// would end the entry, and an address has none.
std::string listToken(std::string_view s) {
  std::string t = "'";
  for (char c : s) {
    if (c == '\'') t += "'\\''";
    else if (c != '\r' && c != '\n') t += c;
  }
  return t + "'";
}

}  // namespace

ffmpegCall ffmpegArgs(const std::string& url, videoInput how, int fps, pixSize box) {
  const bool list = how == videoInput::listWithOptions || how == videoInput::list;
  ffmpegCall c;
  c.args = {"-hide_banner", "-loglevel", "error", "-nostdin"};
  if (list) {
    c.args.insert(c.args.end(), {"-f", "concat", "-safe", "0", "-protocol_whitelist", "pipe,tls,tcp", "-i", "pipe:0"});
    c.input = "ffconcat version 1.0\nfile " + listToken(url) + "\n";
    if (how == videoInput::listWithOptions) c.input += "option rtsp_transport tcp\noption tls_verify 0\n";
  } else {
    c.args.insert(c.args.end(), {"-rtsp_transport", "tcp"});
    if (how == videoInput::urlWithTlsVerify) c.args.insert(c.args.end(), {"-tls_verify", "0"});
    c.args.insert(c.args.end(), {"-i", url});
  }
  // Fewer pictures first, then only those scaled: into the box with the source's shape, never larger
  // than the source. Area averaging suits shrinking by large factors and is cheap.
  std::string filters = "fps=" + std::to_string(fps);
  if (box.known())
    filters += ",scale=w='min(iw," + std::to_string(box.w) + ")':h='min(ih," + std::to_string(box.h) +
               ")':force_original_aspect_ratio=decrease:flags=area";
  c.args.insert(c.args.end(), {"-an", "-vf", filters, "-q:v", "5", "-f", "mjpeg", "pipe:1"});
  return c;
}

pixSize videoPictureSize(const videoSource& source, pixSize box) {
  const pixSize s = source.size;
  if (!box.known()) return source.exact ? s : pixSize{};
  if (!s.known()) return box;
  double bw = box.w, bh = box.h;
  if (source.exact) bw = std::min(bw, double(s.w)), bh = std::min(bh, double(s.h));
  const double f = std::min(bw / s.w, bh / s.h);
  return {std::max(1, int(std::lround(s.w * f))), std::max(1, int(std::lround(s.h * f)))};
}

videoSizing videoSizeFor(const videoSource& source, pixSize shown, pixSize current) {
  if (!shown.known()) return {current, false};
  pixSize ask = shown;
  // A box that holds the whole source asks for nothing to be scaled.
  if (source.exact && source.size.known() && shown.w >= source.size.w && shown.h >= source.size.h) ask = {};
  if (ask == current) return {ask, false};
  const pixSize a = videoPictureSize(source, ask), c = videoPictureSize(source, current);
  if (!a.known() || !c.known()) return {ask, a != c};
  const double step = std::max({double(a.w) / c.w, double(c.w) / a.w, double(a.h) / c.h, double(c.h) / a.h});
  return {ask, step > videoSizeStep};
}

pixSize jpegSize(std::span<const uint8_t> j) {
  // Segments follow the start marker; the frame header (SOF0..SOF15 but DHT, JPG and DAC) holds the size.
  size_t i = 2;
  while (i + 3 < j.size()) {
    if (j[i] != 0xFF) return {};
    const uint8_t m = j[i + 1];
    if (m == 0xFF) {  // fill byte
      i++;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a length
      i += 2;
      continue;
    }
    const size_t len = size_t(j[i + 2]) << 8 | j[i + 3];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 8 >= j.size() || len < 7) return {};
      return {j[i + 7] << 8 | j[i + 8], j[i + 5] << 8 | j[i + 6]};
    }
    if (m == 0xDA || len < 2) return {};  // the picture data begins without a frame header
    i += 2 + len;
  }
  return {};
}

void videoAsk::shown(pixSize s, moment at) {
  std::lock_guard g(mu);
  if (s == size) return;
  size = s;
  since = at;
}

pixSize videoAsk::settled(moment now) const {
  std::lock_guard g(mu);
  return now - since >= videoSizeSettle ? size : pixSize{};
}

pixSize videoAsk::latest() const {
  std::lock_guard g(mu);
  return size;
}

bool videoAsk::wantFull() {
  std::lock_guard g(mu);
  if (!scaled) return false;
  full = true;
  return true;
}

bool videoAsk::takeFull() {
  std::lock_guard g(mu);
  return std::exchange(full, false);
}

void videoAsk::scaling(bool on) {
  std::lock_guard g(mu);
  scaled = on;
  if (!on) full = false;
}

namespace {

const char* const stopNoFfmpeg =
    "ERR|STOP|Dieser Drucker sendet einen Videostream - dafür ffmpeg.exe in den "
    "Einstellungen angeben";
const char* const noDataMsg = "Kein Bild aus dem Videostream (20 s) - LAN Mode Liveview an?";
const std::string_view mask = "***";

}  // namespace

std::string maskSecrets(std::string_view text, std::string_view code) {
  // Every copy of the code, overlapping ones too, is covered; each covered stretch becomes one mask, so
  // that no part of a copy stays and no new copy can form.
  std::vector<bool> hide(text.size());
  for (const std::string& needle : {std::string(code), escapeData(code)}) {
    if (needle.empty()) continue;
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
      std::fill(hide.begin() + ptrdiff_t(at), hide.begin() + ptrdiff_t(at + needle.size()), true);
  }
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (!hide[i]) s += text[i];
    else if (i == 0 || !hide[i - 1]) s += mask;
  }
  // The user information of an address ends at its last "@" before the path.
  constexpr std::string_view schemes[] = {"rtsps://", "rtsp://"};
  for (size_t i = 0; i < s.size(); i++) {
    std::string_view rest = std::string_view(s).substr(i);
    auto scheme = std::find_if(std::begin(schemes), std::end(schemes), [&](auto p) { return startsNoCase(rest, p); });
    if (scheme == std::end(schemes)) continue;
    size_t skip = scheme->size();
    size_t from = i + skip;
    size_t to = s.find_first_of("/?# \t\r\n", from);
    if (to == std::string::npos) to = s.size();
    size_t at = s.rfind('@', to - 1);
    if (at != std::string::npos && at >= from && at < to) s.replace(from, at - from, mask);
    i = from - 1;  // an address may follow right after the scheme
  }
  return s;
}

std::string ffmpegEnd::message() const {
  std::string detail = last;
  if (std::regex_search(last, rx().reAuthText)) detail = "Videostream: Access Code falsch?";
  else if (std::regex_search(last, rx().reNetText)) detail = "Videostream nicht erreichbar - LAN Mode Liveview an?";
  return detail.empty() ? "ffmpeg beendet" : "ffmpeg beendet: " + detail;
}

ffmpegEnd ffmpegEnded(std::string_view errOutput, std::string_view code) {
  ffmpegEnd e;
  const std::string masked = maskSecrets(errOutput, code);
  std::string_view rest(masked);
  while (!rest.empty()) {
    size_t nl = rest.rfind('\n');
    std::string_view line = trimSpace(nl == std::string_view::npos ? rest : rest.substr(nl + 1));
    if (!line.empty()) {
      e.last = std::string(line);
      break;
    }
    if (nl == std::string_view::npos) break;
    rest = rest.substr(0, nl);
  }
  e.noTlsVerify = e.last.find("Option tls_verify not found") != std::string::npos;
  auto says = [&](std::string_view what) { return masked.find(what) != std::string::npos; };
  e.noListOptions = says("unknown keyword 'option'");
  e.noList = says("Unknown input format: 'concat'") || says("Unrecognized option 'protocol_whitelist'") ||
             says("not on whitelist");
  return e;
}

videoInput nextInput(videoInput how, const ffmpegEnd& end) {
  switch (how) {
    case videoInput::listWithOptions:
      if (end.noListOptions) return videoInput::list;
      [[fallthrough]];
    case videoInput::list:
      return end.noList ? videoInput::urlWithTlsVerify : how;
    case videoInput::urlWithTlsVerify:
      return end.noTlsVerify ? videoInput::url : how;
    case videoInput::url:
      break;
  }
  return how;
}

namespace {

// The first marker 0xFF, second at or after from, or npos.
size_t findMarker(const bytes& b, size_t from, uint8_t second) {
  const uint8_t* base = b.data();
  const size_t n = b.size();
  while (from + 1 < n) {
    auto* ff = static_cast<const uint8_t*>(std::memchr(base + from, 0xFF, n - 1 - from));
    if (!ff) return std::string::npos;
    size_t at = size_t(ff - base);
    if (base[at + 1] == second) return at;
    from = at + 1;
  }
  return std::string::npos;
}

}  // namespace

void jpegSplitter::feed(bytes piece, const std::function<void(bytes)>& emit) {
  if (pending.empty()) pending = std::move(piece);
  else pending.insert(pending.end(), piece.begin(), piece.end());
  size_t p = 0;
  for (;;) {
    size_t s = findMarker(pending, p, 0xD8);
    if (s == std::string::npos) {
      // No image begins: keep the last byte only, the first half of a start marker perhaps.
      if (pending.size() > 1) pending.erase(pending.begin(), pending.end() - 1);
      searched = 0;
      return;
    }
    size_t e = findMarker(pending, s == 0 ? std::max(searched, s + 2) : s + 2, 0xD9);
    if (e == std::string::npos) {
      pending.erase(pending.begin(), pending.begin() + ptrdiff_t(s));
      searched = std::max<size_t>(2, pending.size() - 1);
      if (pending.size() > max) {
        pending.erase(pending.begin(), pending.end() - 1);
        searched = 0;
      }
      return;
    }
    searched = 0;
    if (s == 0) {
      // The usual case, an image that grew piece by piece at the front: it leaves as it is, and the
      // rest (less than a piece) starts a buffer that has room for an image of this size. Nothing
      // after it: its last byte stays, as from a buffer without a further start marker.
      bytes rest;
      rest.reserve(e + 2 + videoPiece);
      rest.assign(pending.begin() + ptrdiff_t(e + 2 < pending.size() ? e + 2 : e + 1), pending.end());
      pending.resize(e + 2);
      if (pending.size() <= max) emit(std::move(pending));
      pending = std::move(rest);
      p = 0;
      continue;
    }
    if (e + 2 - s <= max) emit(bytes(pending.begin() + ptrdiff_t(s), pending.begin() + ptrdiff_t(e + 2)));
    p = e + 2;
  }
}

bytes splitJpegs(std::span<const uint8_t> pending, const std::function<void(bytes)>& emit) {
  jpegSplitter s;
  s.feed(bytes(pending.begin(), pending.end()), emit);
  return std::move(s.pending);
}

namespace {

// One piece of standard output; the last one carries the failure that ended the output.
struct piece {
  bytes b;
  ioErr err;
};
using pieceQueue = boundedQueue<piece>;

// What the runs of one worker know and ask: the stream's size as far as known, the box the pictures are
// fitted into, and whether the next run is for one full-size picture.
struct videoPlan {
  videoSource source;
  pixSize box;
  bool full = false;
  bool again = false;  // the run ended for another size or a full picture: the next starts at once
};

// Takes what a picture tells of the stream's size.
void learn(videoPlan& plan, pixSize got) {
  if (!got.known()) return;
  // At full size, or smaller than the box both ways (so not fitted to it): the source's own size.
  if (plan.full || !plan.box.known() || (got.w < plan.box.w && got.h < plan.box.h)) plan.source = {got, true};
  else if (!plan.source.exact) plan.source = {got, false};
}

// Whether the window asks for something the running ffmpeg does not make; plans the next run then.
bool askedElse(const camCfg& cfg, videoPlan& plan) {
  if (!cfg.ask) return false;
  if (cfg.ask->takeFull() && !plan.full) {
    plan.full = plan.again = true;
    return true;
  }
  if (plan.full) return false;
  videoSizing next = videoSizeFor(plan.source, cfg.ask->settled(clock::now()), plan.box);
  if (!next.restart) return false;
  plan.box = next.ask;
  plan.again = true;
  return true;
}

// ffmpeg's output as it comes, cut into images, until it ends, stalls, the window asks for another size
// or a full picture, or the worker is cancelled. The form for the next run: another one when this build
// refused the form of this run.
videoInput follow(std::stop_token ctx, const out& o, const camCfg& cfg, videoInput how, pieceQueue& q, proc& child,
                  const limitedBuf& errOut, videoPlan& plan) {
  jpegSplitter split;
  bool pictures = false, fullSent = false;
  auto emit = [&](bytes img) {
    if (fullSent) return;
    if (!pictures) o.line("STATE|connected");
    pictures = true;
    const pixSize got = jpegSize(img);
    learn(plan, got);
    if (plan.full) {
      // The one picture asked for; the run ends with it, and the next one is scaled again.
      fullSent = true;
      o.image("FULL", std::move(img));
      return;
    }
    if (cfg.ask) cfg.ask->scaling(plan.box.known() && !(plan.source.exact && got == plan.source.size));
    o.image("FRAME", std::move(img));
  };
  moment silentUntil = clock::now() + cfg.noData;
  for (;;) {
    piece p;
    const moment wake = cfg.ask ? std::min(silentUntil, clock::now() + videoAskPoll) : silentUntil;
    auto got = q.pop(p, ctx, wake);
    if (got == pieceQueue::got::cancelled) return how;
    if (got == pieceQueue::got::timeout && clock::now() >= silentUntil) {
      o.err(noDataMsg);
      return how;
    }
    if (got == pieceQueue::got::timeout || (got == pieceQueue::got::item && !p.err)) {
      if (got == pieceQueue::got::item) {
        silentUntil = clock::now() + cfg.noData;
        split.feed(std::move(p.b), emit);
      }
      if (fullSent) {
        plan.full = false;
        plan.again = true;
        return how;
      }
      if (askedElse(cfg, plan)) return how;
      continue;
    }
    // The output ended: ffmpeg is on its way out.
    if (!child.wait(ffmpegExitWait)) child.kill();
    child.finish();
    if (fullSent) {
      plan.full = false;
      plan.again = true;
      return how;
    }
    auto end = ffmpegEnded(errOut.b, cfg.code);
    if (!pictures && nextInput(how, end) != how) return nextInput(how, end);
    if (!ctx.stop_requested()) o.err(end.message());
    return how;
  }
}

// One ffmpeg run with the address given in form how; returns the form for the next run.
videoInput videoRun(std::stop_token ctx, const out& o, const camCfg& cfg, const std::string& url, videoInput how,
                    videoPlan& plan) {
  o.line("STATE|connecting");
  ffmpegCall call = ffmpegArgs(url, how, cfg.fps, plan.full ? pixSize{} : plan.box);
  // Written by the child's copying of its error output, read here only after finish().
  auto errOut = std::make_shared<limitedBuf>();
  auto started = cfg.spawn(procSpec{cfg.ffmpeg, std::move(call.args),
                                    [errOut](std::span<const uint8_t> b) { errOut->write(b); }, std::move(call.input)});
  if (!started.p) {
    o.err(started.pipeFailed ? started.err : "ffmpeg startet nicht: " + started.err);
    return how;
  }
  proc& child = *started.p;
  std::stop_callback killOnCancel(ctx, [&child] { child.kill(); });
  pieceQueue q(videoPieces);
  // However the run ends: ffmpeg killed and reaped (its output then ends), the reader gone.
  readerTask<piece> reader(
      q,
      [&child](piece& p) {
        p.b.resize(videoPiece);
        auto r = child.read(p.b);
        p.b.resize(r.err ? 0 : r.n);
        p.err = std::move(r.err);
        return !p.err;
      },
      [&child] { child.finish(); });
  return follow(ctx, o, cfg, how, q, child, *errOut, plan);
}

}  // namespace

void runCameraRtsp(std::stop_token ctx, const out& o, const camCfg& cfg) {
  std::error_code ec;
  auto st = std::filesystem::status(fsPath(cfg.ffmpeg), ec);
  if (cfg.ffmpeg.empty() || ec || !std::filesystem::exists(st)) {
    o.line(stopNoFfmpeg);
    return;
  }
  const std::string url = rtspUrl(cfg.ip, cfg.code);
  videoInput how = videoInput::listWithOptions;
  videoPlan plan;
  if (cfg.ask) plan.box = videoSizeFor(plan.source, cfg.ask->latest(), {}).ask;
  while (!ctx.stop_requested()) {
    // A build that refuses a form is asked once, at once; from then on this worker uses the next. A run
    // ended for another size or a full picture is followed at once too.
    plan.again = false;
    videoInput next = videoRun(ctx, o, cfg, url, how, plan);
    if (next != how || plan.again) {
      how = next;
      continue;
    }
    if (!sleepCtx(ctx, cfg.runPause)) return;
  }
}

}  // namespace tv
