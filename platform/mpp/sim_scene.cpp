// Simulated media platform: the synthetic scene in front of the camera.
//
// The scene is defined in input pixels (2592 x 1520): a background pattern,
// a white band moving right by 16 pixels a frame, a red orientation marker
// in the top-left corner and the input frame number as digits along the
// bottom. Each output renders it at its own size from its crop, flipped or
// mirrored as asked, so tests can see geometry and dropped frames.
//
// The picture is piecewise constant along a row, so a row is painted as
// spans of input columns mapped to output columns, and consecutive rows
// that cross the same features share one painted row; only the sensor
// noise is added per pixel, from a precomputed table.
#include <algorithm>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

#include "platform/board.h"
#include "platform/board_files.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/sim_mpp.h"

namespace mppsim {
namespace {

std::atomic<int> s_pattern{MPP_SIM_BARS};
std::atomic<int> s_brightness{128};
std::atomic<bool> s_smallPicture{false};

// 3 x 5 digit glyphs, one bit per cell, rows from the top.
const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr int kCell = 24;           // input pixels per glyph cell
constexpr int kDigitsY = 1300 - 5 * kCell - 40;
constexpr int kDigitsX = 96;
constexpr int kDigitCount = 8;
constexpr int kMarker = 240;        // orientation marker square
constexpr int kBand = 64;
constexpr int kCheck = 160;         // checkerboard square
// Covers sit on the one input channel, one per region.
constexpr size_t kMaxCovers = RGN_HANDLE_MAX;

struct Yuv {
  uint8_t y, u, v;
};

constexpr Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                          {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
constexpr Yuv kWhite{235, 128, 128};
constexpr Yuv kBlack{16, 128, 128};
constexpr Yuv kRed{82, 90, 240};

Yuv RgbToYuv(uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
  int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
  return Yuv{uint8_t(std::clamp(y, 0, 255)), uint8_t(std::clamp(u, 0, 255)), uint8_t(std::clamp(v, 0, 255))};
}

int BandX(uint64_t frame) { return static_cast<int>((frame * 16) % kInputW); }

// The scene's colour at input pixel (u, v) of frame `frame`. The exposure
// statistics sample it; the renderer paints the same picture by spans.
Yuv ScenePixel(int u, int v, uint64_t frame, int pattern, const char* digits) {
  if (u < kMarker && v < kMarker) return kRed;
  int bandX = BandX(frame);
  if (u >= bandX && u < bandX + kBand) return kWhite;
  if (v >= kDigitsY && v < kDigitsY + 5 * kCell && u >= kDigitsX && u < kDigitsX + kDigitCount * 4 * kCell) {
    int col = (u - kDigitsX) / kCell, row = (v - kDigitsY) / kCell;
    int d = col / 4, cx = col % 4;
    if (cx < 3 && (kDigits[digits[d] - '0'][row] >> (2 - cx)) & 1) return kWhite;
    return kBlack;
  }
  switch (pattern) {
    case MPP_SIM_GRADIENT: return Yuv{uint8_t(16 + u * 219 / kInputW), uint8_t(96 + v * 64 / kInputH), 128};
    case MPP_SIM_FLAT: return Yuv{128, 128, 128};
    case MPP_SIM_CHECKER: return ((u / kCheck + v / kCheck) & 1) ? Yuv{200, 128, 128} : Yuv{50, 128, 128};
    default: return kBars[std::min(7, u * 8 / kInputW)];
  }
}

uint8_t Bright(uint8_t y, int brightness) {
  int v = 16 + (y - 16) * brightness / 128;
  return uint8_t(std::clamp(v, 0, 255));
}

// Sensor noise: a table of offsets -3..3 (as wrapping bytes). Each output
// row reads it from a place that changes with the row and the frame, so the
// noise moves every frame and the encoders' rate control has real detail
// to spend bits on.
constexpr int kNoiseAmp = 3;
constexpr size_t kNoiseLen = size_t(1) << 16;

const uint8_t* NoiseTable() {
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(kNoiseLen);
    uint32_t seed = 0x2545F491u;
    for (uint8_t& b : t) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(static_cast<int>((seed >> 16) % (2 * kNoiseAmp + 1)) - kNoiseAmp);
    }
    return t;
  }();
  return table.data();
}

size_t NoiseOffset(uint64_t frame, int y) {
  uint32_t h = static_cast<uint32_t>(frame) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h & (kNoiseLen - 1);
}

// The per-pixel loops below run for every pixel of every frame of every
// channel: under the sanitizers their checks cost more than all the rest of
// an idle camapp. They stay uninstrumented (they touch only the rows their
// callers size) so that the compiler vectorises them.
#if defined(__GNUC__)
#define SIM_PIXEL_LOOP __attribute__((no_sanitize("address", "undefined")))
#else
#define SIM_PIXEL_LOOP
#endif

// dst = base + noise; `base` lies in kNoiseAmp..255-kNoiseAmp, so the byte
// sum cannot wrap.
SIM_PIXEL_LOOP void AddNoise(uint8_t* __restrict dst, const uint8_t* __restrict base, int w, size_t offset) {
  const uint8_t* noise = NoiseTable();
  int x = 0;
  while (x < w) {
    int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(w - x), kNoiseLen - offset));
    const uint8_t* __restrict nz = noise + offset;
    for (int i = 0; i < n; ++i) dst[x + i] = static_cast<uint8_t>(base[x + i] + nz[i]);
    x += n;
    offset = 0;
  }
}

// row[x] = lut[row[x]] for the row's w pixels.
SIM_PIXEL_LOOP void MapRow(uint8_t* row, int w, const uint8_t* lut) {
  for (int x = 0; x < w; ++x) row[x] = lut[row[x]];
}

// What a painted row depends on besides the frame: consecutive output rows
// with the same key look the same (before noise).
struct RowKey {
  int marker = -1;     // 1 on the marker's rows, 0 below them
  int digitRow = -1;   // glyph row of the frame number, -1 outside
  int pattern = -1;    // the pattern's own row term
  std::bitset<kMaxCovers> covers;  // covers crossing the row
  bool operator==(const RowKey& o) const {
    return marker == o.marker && digitRow == o.digitRow && pattern == o.pattern && covers == o.covers;
  }
};

// Per-thread working rows, kept between frames (no per-frame allocation).
struct Canvas {
  std::vector<int> col, row;    // output column/row -> input pixel
  std::vector<uint8_t> gradY;   // gradient luma per output column
  std::vector<uint8_t> y, u, v; // the painted row (luma limited for the noise)
};
thread_local Canvas t_canvas;

class RowPainter {
 public:
  RowPainter(Canvas& c, int w, bool mirror) : c_(c), w_(w), cw_(w / 2), mirror_(mirror) {}

  // Paints input columns [u0, u1) of the row in colour `p`.
  void Span(int u0, int u1, Yuv p) {
    int xa, xb;
    Columns(u0, u1, &xa, &xb);
    if (xa >= xb) return;
    std::memset(&c_.y[xa], p.y, size_t(xb - xa));
    int ia = (xa + 1) / 2, ib = std::min(cw_, (xb + 1) / 2);  // chroma sits on even columns
    if (ia < ib) {
      std::memset(&c_.u[ia], p.u, size_t(ib - ia));
      std::memset(&c_.v[ia], p.v, size_t(ib - ia));
    }
  }
  void Chroma(uint8_t u, uint8_t v) {
    std::memset(c_.u.data(), u, size_t(cw_));
    std::memset(c_.v.data(), v, size_t(cw_));
  }

 private:
  // The output columns whose input column lies in [u0, u1): one run, as
  // the column map is monotonic (falling when mirrored).
  void Columns(int u0, int u1, int* xa, int* xb) const {
    auto b = c_.col.begin(), e = c_.col.begin() + w_;
    if (!mirror_) {
      *xa = int(std::partition_point(b, e, [u0](int u) { return u < u0; }) - b);
      *xb = int(std::partition_point(b, e, [u1](int u) { return u < u1; }) - b);
    } else {
      *xa = int(std::partition_point(b, e, [u1](int u) { return u >= u1; }) - b);
      *xb = int(std::partition_point(b, e, [u0](int u) { return u >= u0; }) - b);
    }
  }

  Canvas& c_;
  int w_, cw_;
  bool mirror_;
};

std::string s_sceneFileSeen, s_micFileSeen, s_stallFileSeen, s_sensorFileSeen, s_captureFileSeen;

}  // namespace

int ScenePattern() { return s_pattern; }
int SceneBrightness() { return s_brightness; }

void RenderScene(uint8_t* i420, int w, int h, uint64_t frame, const RECT_S& crop, bool flip, bool mirror,
                 const std::vector<Cover>& covers) {
  if (w <= 0 || h <= 0) return;
  char digits[kDigitCount + 1];
  std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(frame % 100000000ull));
  const int pattern = s_pattern, brightness = s_brightness;
  const int bandX = BandX(frame);
  const int cw = w / 2, ch = h / 2;

  Canvas& c = t_canvas;
  c.col.resize(size_t(w));
  c.row.resize(size_t(h));
  c.y.resize(size_t(w));
  c.u.resize(size_t(cw) + 1);
  c.v.resize(size_t(cw) + 1);
  for (int x = 0; x < w; ++x) {
    int sx = mirror ? w - 1 - x : x;
    c.col[x] = crop.s32X + static_cast<int>((2 * sx + 1) * static_cast<int64_t>(crop.u32Width) / (2 * w));
  }
  for (int y = 0; y < h; ++y) {
    int sy = flip ? h - 1 - y : y;
    c.row[y] = crop.s32Y + static_cast<int>((2 * sy + 1) * static_cast<int64_t>(crop.u32Height) / (2 * h));
  }
  if (pattern == MPP_SIM_GRADIENT) {
    c.gradY.resize(size_t(w));
    for (int x = 0; x < w; ++x) c.gradY[x] = uint8_t(16 + c.col[x] * 219 / kInputW);
  }
  // Brightness, then room for the noise.
  uint8_t lut[256];
  for (int i = 0; i < 256; ++i)
    lut[i] = uint8_t(std::clamp<int>(Bright(uint8_t(i), brightness), kNoiseAmp, 255 - kNoiseAmp));
  Yuv coverYuv[kMaxCovers];
  const size_t coverCount = std::min(covers.size(), kMaxCovers);
  for (size_t i = 0; i < coverCount; ++i) coverYuv[i] = RgbToYuv(covers[i].color);

  RowPainter paint(c, w, mirror);
  auto keyOf = [&](int v) {
    RowKey k;
    k.marker = v < kMarker;
    if (v >= kDigitsY && v < kDigitsY + 5 * kCell) k.digitRow = (v - kDigitsY) / kCell;
    switch (pattern) {
      case MPP_SIM_GRADIENT: k.pattern = 96 + v * 64 / kInputH; break;
      case MPP_SIM_CHECKER: k.pattern = (v / kCheck) & 1; break;
      default: k.pattern = 0; break;
    }
    for (size_t i = 0; i < coverCount; ++i) {
      const RECT_S& r = covers[i].rect;
      if (v >= r.s32Y && v < r.s32Y + int(r.u32Height)) k.covers.set(i);
    }
    return k;
  };
  // Paints the row a key describes, lowest feature first.
  auto paintRow = [&](const RowKey& k) {
    switch (pattern) {
      case MPP_SIM_GRADIENT:
        std::memcpy(c.y.data(), c.gradY.data(), size_t(w));
        paint.Chroma(uint8_t(k.pattern), 128);
        break;
      case MPP_SIM_FLAT: paint.Span(0, kInputW, Yuv{128, 128, 128}); break;
      case MPP_SIM_CHECKER:
        for (int u0 = 0, n = 0; u0 < kInputW; u0 += kCheck, ++n)
          paint.Span(u0, u0 + kCheck, ((n + k.pattern) & 1) ? Yuv{200, 128, 128} : Yuv{50, 128, 128});
        break;
      default:
        for (int b = 0; b < 8; ++b) paint.Span((b * kInputW + 7) / 8, ((b + 1) * kInputW + 7) / 8, kBars[b]);
        break;
    }
    if (k.digitRow >= 0) {
      paint.Span(kDigitsX, kDigitsX + kDigitCount * 4 * kCell, kBlack);
      for (int d = 0; d < kDigitCount; ++d) {
        uint8_t bits = kDigits[digits[d] - '0'][k.digitRow];
        for (int cx = 0; cx < 3; ++cx) {
          if (!((bits >> (2 - cx)) & 1)) continue;
          int u0 = kDigitsX + (d * 4 + cx) * kCell;
          paint.Span(u0, u0 + kCell, kWhite);
        }
      }
    }
    paint.Span(bandX, bandX + kBand, kWhite);
    if (k.marker) paint.Span(0, kMarker, kRed);
    // The first cover listed is on top.
    for (size_t i = coverCount; i-- > 0;)
      if (k.covers.test(i)) {
        const RECT_S& r = covers[i].rect;
        paint.Span(r.s32X, r.s32X + int(r.u32Width), coverYuv[i]);
      }
    MapRow(c.y.data(), w, lut);
  };

  uint8_t* Y = i420;
  uint8_t* U = i420 + size_t(w) * h;
  uint8_t* V = U + size_t(cw) * ch;
  RowKey last;
  bool painted = false;
  for (int y = 0; y < h; ++y) {
    RowKey k = keyOf(c.row[y]);
    if (!painted || !(k == last)) {
      paintRow(k);
      last = k;
      painted = true;
    }
    AddNoise(Y + size_t(y) * w, c.y.data(), w, NoiseOffset(frame, y));
    if (!(y & 1) && y / 2 < ch) {
      std::memcpy(U + size_t(y / 2) * cw, c.u.data(), size_t(cw));
      std::memcpy(V + size_t(y / 2) * cw, c.v.data(), size_t(cw));
    }
  }
}

void BlendOverlays(uint8_t* i420, int w, int h, const std::vector<Overlay>& overlays) {
  if (overlays.empty()) return;
  const Overlay* order[64];
  std::vector<const Overlay*> many;
  const Overlay** list = order;
  if (overlays.size() > 64) {
    many.resize(overlays.size());
    list = many.data();
  }
  for (size_t i = 0; i < overlays.size(); ++i) list[i] = &overlays[i];
  std::stable_sort(list, list + overlays.size(), [](const Overlay* a, const Overlay* b) { return a->layer < b->layer; });
  uint8_t* Y = i420;
  uint8_t* U = i420 + size_t(w) * h;
  uint8_t* V = U + size_t(w / 2) * (h / 2);
  const int cw = w / 2, ch = h / 2;
  for (size_t n = 0; n < overlays.size(); ++n) {
    const Overlay& o = *list[n];
    if (!o.pixels || o.pixels->size() < size_t(o.w) * o.h) continue;
    const uint16_t* pixels = o.pixels->data();
    // The bitmap's part inside the picture.
    const int x0 = std::max(0, o.x), x1 = static_cast<int>(std::min<int64_t>(w, int64_t(o.x) + o.w));
    const int y0 = std::max(0, o.y), y1 = static_cast<int>(std::min<int64_t>(h, int64_t(o.y) + o.h));
    // Bitmaps are mostly a few colours: keep the last conversion.
    uint16_t lastPx = 0;
    Yuv lastYuv = RgbToYuv(0);
    for (int y = y0; y < y1; ++y) {
      const uint16_t* src = pixels + size_t(y - o.y) * o.w;
      uint8_t* yRow = Y + size_t(y) * w;
      const bool chromaRow = !(y & 1) && y / 2 < ch;
      for (int x = x0; x < x1; ++x) {
        uint16_t px = src[x - o.x];
        uint32_t a = (px & 0x8000) ? o.fgAlpha : o.bgAlpha;
        if (a == 0) continue;
        if (px != lastPx) {
          uint32_t r = ((px >> 10) & 0x1F) << 3, g = ((px >> 5) & 0x1F) << 3, b = (px & 0x1F) << 3;
          lastYuv = RgbToYuv((r << 16) | (g << 8) | b);
          lastPx = px;
        }
        auto mix = [a](uint8_t old, uint8_t nw) { return uint8_t((old * (128 - a) + nw * a) / 128); };
        yRow[x] = mix(yRow[x], lastYuv.y);
        if (chromaRow && !(x & 1) && x / 2 < cw) {
          size_t ci = size_t(y / 2) * cw + x / 2;
          U[ci] = mix(U[ci], lastYuv.u);
          V[ci] = mix(V[ci], lastYuv.v);
        }
      }
    }
  }
}

void SceneStats(uint8_t* aveLum, uint16_t hist[15][17][5], double exposure) {
  // 8 x 8 samples per zone of the full input; bins of 52 luma steps. The
  // samples ignore the moving parts, so the figures depend on the pattern and
  // the brightness only: the last ones are kept (they are asked every frame).
  char digits[kDigitCount + 1] = "00000000";
  int pattern = s_pattern;
  int brightness = static_cast<int>(std::lround(std::clamp(s_brightness * exposure, 0.0, 4096.0)));
  static std::mutex lastLock;
  static int lastPattern = -1, lastBrightness = -1;
  static uint8_t lastLum;
  static uint16_t lastHist[15][17][5];
  std::lock_guard<std::mutex> keep(lastLock);
  if (pattern == lastPattern && brightness == lastBrightness) {
    *aveLum = lastLum;
    std::memcpy(hist, lastHist, sizeof lastHist);
    return;
  }
  uint64_t sum = 0, n = 0;
  for (int zr = 0; zr < 15; ++zr) {
    for (int zc = 0; zc < 17; ++zc) {
      uint32_t bins[5] = {0, 0, 0, 0, 0};
      for (int sy = 0; sy < 8; ++sy) {
        for (int sx = 0; sx < 8; ++sx) {
          int u = (zc * 8 + sx) * kInputW / (17 * 8) + 4, v = (zr * 8 + sy) * kInputH / (15 * 8) + 4;
          uint8_t y = Bright(ScenePixel(u, v, 0, pattern, digits).y, brightness);
          sum += y;
          ++n;
          bins[std::min(4, y / 52)]++;
        }
      }
      for (int b = 0; b < 5; ++b) hist[zr][zc][b] = static_cast<uint16_t>(bins[b] * 65535u / 64u);
    }
  }
  *aveLum = static_cast<uint8_t>(n ? sum / n : 0);
  lastPattern = pattern;
  lastBrightness = brightness;
  lastLum = *aveLum;
  std::memcpy(lastHist, hist, sizeof lastHist);
}

bool SmallPicture() { return s_smallPicture; }

void ReadPictureFile() {
  std::string text;
  s_smallPicture = !BOARD_StateDir().empty() && PLAT_ReadFile(PLAT_StateFile("picture"), &text) &&
                   text.rfind("small", 0) == 0;
}

void PollBoardFiles() {
  if (BOARD_StateDir().empty()) return;
  std::string text;
  if (PLAT_ReadFile(PLAT_StateFile("scene"), &text) && text != s_sceneFileSeen) {
    s_sceneFileSeen = text;
    std::istringstream in(text);
    int p = -1, b = -1;
    if (in >> p >> b) MPP_SIM_SetScene(p, b);
  }
  if (PLAT_ReadFile(PLAT_StateFile("mic"), &text) && text != s_micFileSeen) {
    s_micFileSeen = text;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    MPP_SIM_SetMicSource(text);
  }
  if (PLAT_ReadFile(PLAT_StateFile("venc-stall"), &text) && text != s_stallFileSeen) {
    s_stallFileSeen = text;
    std::istringstream in(text);
    uint32_t seconds = 0;
    if (in >> seconds && seconds <= 3600) MPP_SIM_StallEncodersFor(seconds * 1000);
  }
  if (PLAT_ReadFile(PLAT_StateFile("venc-capture"), &text) && text != s_captureFileSeen) {
    s_captureFileSeen = text;
    std::istringstream in(text);
    int chn = -1;
    uint32_t frames = 0;
    if (in >> chn >> frames && frames <= 3000) MPP_SIM_CaptureEncoder(chn, frames);
  }
  ReadPictureFile();
  if (PLAT_ReadFile(PLAT_StateFile("sensor"), &text) && text != s_sensorFileSeen) {
    s_sensorFileSeen = text;
    if (text.rfind("on", 0) == 0) MPP_SIM_PowerSensor(true);
    else if (text.rfind("off", 0) == 0) MPP_SIM_PowerSensor(false);
  }
}

}  // namespace mppsim

int MPP_SIM_SetScene(int pattern, int brightness) {
  if (pattern < MPP_SIM_BARS || pattern > MPP_SIM_CHECKER || brightness < 0 || brightness > 255) return -1;
  mppsim::s_pattern = pattern;
  mppsim::s_brightness = brightness;
  return 0;
}

int MPP_SIM_GetBrightness() { return mppsim::s_brightness; }

int MPP_SIM_PatternByName(const std::string& name) {
  static const char* kNames[] = {"bars", "gradient", "flat", "checker"};
  for (int i = 0; i < 4; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

int MPP_SIM_WriteSceneFile(int pattern, int brightness) {
  if (pattern < MPP_SIM_BARS || pattern > MPP_SIM_CHECKER || brightness < 0 || brightness > 255) return -1;
  if (BOARD_StateDir().empty()) return -1;
  return PLAT_WriteFileAtomic(PLAT_StateFile("scene"), std::to_string(pattern) + " " + std::to_string(brightness) + "\n");
}

int MPP_SIM_WriteMicFile(const std::string& spec) {
  if (BOARD_StateDir().empty()) return -1;
  return PLAT_WriteFileAtomic(PLAT_StateFile("mic"), spec + "\n");
}

int MPP_SIM_WriteStallFile(uint32_t seconds) {
  if (BOARD_StateDir().empty() || seconds > 3600) return -1;
  // A nonce makes a repeated request new text, so it stalls again.
  const auto nonce = std::chrono::steady_clock::now().time_since_epoch().count();
  return PLAT_WriteFileAtomic(PLAT_StateFile("venc-stall"), std::to_string(seconds) + " " + std::to_string(nonce) + "\n");
}

int MPP_SIM_WriteCaptureFile(int chn, uint32_t frames) {
  if (BOARD_StateDir().empty() || chn < 0 || frames == 0 || frames > 3000) return -1;
  const auto nonce = std::chrono::steady_clock::now().time_since_epoch().count();
  return PLAT_WriteFileAtomic(PLAT_StateFile("venc-capture"),
                              std::to_string(chn) + " " + std::to_string(frames) + " " + std::to_string(nonce) + "\n");
}

int MPP_SIM_WriteSensorFile(bool on) {
  if (BOARD_StateDir().empty()) return -1;
  return PLAT_WriteFileAtomic(PLAT_StateFile("sensor"), on ? "on\n" : "off\n");
}

int MPP_SIM_WritePictureFile(bool small) {
  if (BOARD_StateDir().empty()) return -1;
  return PLAT_WriteFileAtomic(PLAT_StateFile("picture"), small ? "small\n" : "full\n");
}

void MPP_SIM_RenderScene(uint8_t* i420, int width, int height, uint64_t frame) {
  mppsim::RenderScene(i420, width, height, frame, RECT_S{0, 0, mppsim::kInputW, mppsim::kInputH}, false, false, {});
}
