/*
 * Fetches pictures from a printer and posts them, with state and error lines, through the worker's
 * output. The worker entry checks address and code, settles the picture service by testing ports
 * if none is configured, then hands over to the video function or stays in the JPEG loop. That
 * loop connects, sends the login once, and reads frames until an error or a stop request, then
 * pauses and reconnects. The connection test shares the login and the frame reader but makes one
 * attempt and returns a verdict.
 */
#include "camera/camera.h"

#include <algorithm>

#include "core/tls.h"

namespace tv {

namespace {
const char* const noPicture = "Kein Bild vom Drucker (Kamera aus, LAN-Liveview deaktiviert oder Access Code falsch?)";
}

bytes camLoginPkt(std::string_view code) {
  bytes b(80, 0);
  b[0] = 0x40;
  b[5] = 0x30;
  const std::string_view user = "bblp";
  std::copy(user.begin(), user.end(), b.begin() + 16);
  // Bytes 48 to 79 are the last 32 of the packet, so a longer code is cut or the copy would run
  // past the buffer; a shorter one stays zero-padded.
  code = code.substr(0, 32);
  std::copy(code.begin(), code.end(), b.begin() + 48);
  return b;
}

camFrameRes readCamFrame(source& r) {
  camFrameRes res;
  uint8_t h[16];
  if (auto e = r.readFull(h)) {
    res.err = std::move(e);
    return res;
  }
  uint32_t len = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
  // Checked before the allocation, so a bad header cannot demand up to 4 GB; the minimum also
  // makes the two-byte look at the payload valid.
  if (len < camMinFrame || len > camMaxFrame) {
    res.err = {netErr::proto,
               "Unerwarteter Bild-Header (Laenge " + std::to_string(len) + ") - Kamera aus oder Protokoll geaendert"};
    return res;
  }
  bytes payload(len);
  if (auto e = r.readFull(payload)) {
    // An end after a complete header falls inside a frame, unlike one between frames.
    if (e.k == netErr::eof) e.k = netErr::truncated;
    res.err = std::move(e);
    return res;
  }
  // Other payloads leave both jpeg and err empty; they are fully read, so the next read starts at
  // a header.
  if (payload[0] == 0xFF && payload[1] == 0xD8) res.jpeg = std::move(payload);
  return res;
}

std::string camReadMsg(const ioErr& e) {
  switch (e.k) {
    case netErr::eof:
    case netErr::truncated:
    case netErr::timeout:
    case netErr::closed:
    case netErr::net:
      return noPicture;
    default:
      if (e.text.find("closed") != std::string::npos) return noPicture;
      return e.text;
  }
}

void runCameraJpeg(std::stop_token ctx, out o, camCfg cfg) {
  const bytes login = camLoginPkt(cfg.code);
  while (!ctx.stop_requested()) {
    o.line("STATE|connecting");
    auto t = openTLS(ctx, cfg.ip, camPort, camIoTime, false);
    if (t.c) {
      connRef c = t.c;
      // A stop request closes the connection, which ends a blocked read or write before its
      // deadline.
      auto unwatch = closeOnCancel(ctx, [c] { c->close(); });
      c->setWriteDeadline(clock::now() + camIoTime);
      if (c->write(login)) {
        o.err(noPicture);
      } else {
        o.line("STATE|connected");
        bufSource src(*c, camReadBuf);
        while (!ctx.stop_requested()) {
          c->setReadDeadline(clock::now() + camIoTime);
          auto f = readCamFrame(src);
          if (f.err) {
            // After a stop the failure is expected and not reported.
            if (!ctx.stop_requested()) o.err(camReadMsg(f.err));
            break;
          }
          if (f.jpeg) o.image("FRAME", std::move(*f.jpeg));
        }
      }
      c->close();
      unwatch();
    } else if (!t.cancelled) {
      o.err(t.err);
    }
    if (!sleepCtx(ctx, camRetryPause)) return;
  }
}

void runCamera(std::stop_token ctx, out o, camCfg cfg) {
  if (cfg.ip.empty()) return o.err("IP-Adresse fehlt (Einstellungen)");
  if (cfg.code.empty()) return o.err("Access Code fehlt (Einstellungen)");
  camKind type = cfg.camType;
  if (type == camKind::automatic) {
    for (;;) {
      // Port 6000 goes first, so a printer answering on both is treated as JPEG.
      if (testPort(ctx, cfg.ip, camPort, portTestTime)) {
        type = camKind::jpeg;
        break;
      }
      if (testPort(ctx, cfg.ip, videoPort, portTestTime)) {
        type = camKind::video;
        break;
      }
      if (ctx.stop_requested()) return;
      o.err("Kamera nicht erreichbar (Port 6000/322) - Drucker an, LAN Mode Liveview an, gleiches Netz?");
      if (!sleepCtx(ctx, camFindPause)) return;
    }
    if (ctx.stop_requested()) return;
    o.line("CAMTYPE|" + std::string(camKindWord(type)));
  }
  if (type == camKind::video) {
    if (cfg.video) cfg.video(ctx, o, cfg);
    return;
  }
  runCameraJpeg(ctx, std::move(o), std::move(cfg));
}

std::string probeFrameVerdict(size_t len) {
  // Rounds to the nearest KB: 1535 bytes give 1, 1536 give 2.
  return "ok:Bild empfangen (" + std::to_string((len + 512) / 1024) + " KB)";
}

std::string probePicture(std::stop_token ctx, const camCfg& cfg) {
  bool video = cfg.camType == camKind::video;
  // If neither port answers, video stays false and the connection attempt below supplies the error
  // text.
  if (cfg.camType == camKind::automatic)
    video = !testPort(ctx, cfg.ip, camPort, portTestTime) && testPort(ctx, cfg.ip, videoPort, portTestTime);
  if (video) {
    return cfg.ffmpeg.empty() ? "warn:Videostream-Drucker (Port 322) erkannt - für das Bild ffmpeg.exe angeben"
                              : "ok:Videostream-Drucker (Port 322) erkannt - Bild über ffmpeg";
  }
  auto t = openTLS(ctx, cfg.ip, camPort, probeConnectTime, false);
  if (!t.c) return "err:" + clean(t.err);
  connRef c = t.c;
  auto unwatch = closeOnCancel(ctx, [c] { c->close(); });
  // Stands when the login or the frame read fails; its "8 s" repeats probeFrameWait.
  std::string verdict = "warn:Verbunden, aber kein Bild in 8 s (Kamera aus? Access Code?)";
  c->setWriteDeadline(clock::now() + probeConnectTime);
  if (!c->write(camLoginPkt(cfg.code))) {
    c->setReadDeadline(clock::now() + probeFrameWait);
    connSource src(*c);
    auto f = readCamFrame(src);
    if (!f.err) verdict = f.jpeg ? probeFrameVerdict(f.jpeg->size()) : "warn:Daten empfangen, aber kein JPEG";
  }
  c->close();
  unwatch();
  return verdict;
}

}  // namespace tv
