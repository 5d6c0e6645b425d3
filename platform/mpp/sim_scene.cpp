// Simulated media platform: the synthetic scene in front of the camera.
//
// The scene is defined in input pixels (2592 x 1520): a background pattern,
// a white band moving right by 16 pixels a frame, a red orientation marker
// in the top-left corner and the input frame number as digits along the
// bottom. Each output renders it at its own size from its crop, flipped or
// mirrored as asked, so tests can see geometry and dropped frames.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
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

struct Yuv {
  uint8_t y, u, v;
};

constexpr Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                          {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

Yuv RgbToYuv(uint32_t rgb) {
  int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  int y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
  int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
  return Yuv{uint8_t(std::clamp(y, 0, 255)), uint8_t(std::clamp(u, 0, 255)), uint8_t(std::clamp(v, 0, 255))};
}

// The scene's colour at input pixel (u, v) of frame `frame`.
Yuv ScenePixel(int u, int v, uint64_t frame, int pattern, const char* digits) {
  if (u < kMarker && v < kMarker) return Yuv{82, 90, 240};  // red marker, top-left
  int bandX = static_cast<int>((frame * 16) % kInputW);
  if (u >= bandX && u < bandX + kBand) return Yuv{235, 128, 128};
  if (v >= kDigitsY && v < kDigitsY + 5 * kCell && u >= kDigitsX && u < kDigitsX + kDigitCount * 4 * kCell) {
    int col = (u - kDigitsX) / kCell, row = (v - kDigitsY) / kCell;
    int d = col / 4, cx = col % 4;
    if (cx < 3 && (kDigits[digits[d] - '0'][row] >> (2 - cx)) & 1) return Yuv{235, 128, 128};
    return Yuv{16, 128, 128};
  }
  switch (pattern) {
    case MPP_SIM_GRADIENT: return Yuv{uint8_t(16 + u * 219 / kInputW), uint8_t(96 + v * 64 / kInputH), 128};
    case MPP_SIM_FLAT: return Yuv{128, 128, 128};
    case MPP_SIM_CHECKER: return ((u / 160 + v / 160) & 1) ? Yuv{200, 128, 128} : Yuv{50, 128, 128};
    default: return kBars[std::min(7, u * 8 / kInputW)];
  }
}

uint8_t Bright(uint8_t y, int brightness) {
  int v = 16 + (y - 16) * brightness / 128;
  return uint8_t(std::clamp(v, 0, 255));
}

std::string s_sceneFileSeen, s_micFileSeen;

}  // namespace

int ScenePattern() { return s_pattern; }
int SceneBrightness() { return s_brightness; }

void RenderScene(uint8_t* i420, int w, int h, uint64_t frame, const RECT_S& crop, bool flip, bool mirror,
                 const std::vector<Cover>& covers) {
  char digits[kDigitCount + 1];
  std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(frame % 100000000ull));
  int pattern = s_pattern, brightness = s_brightness;
  std::vector<int> col(w), row(h);
  for (int x = 0; x < w; ++x) {
    int sx = mirror ? w - 1 - x : x;
    col[x] = crop.s32X + static_cast<int>((2 * sx + 1) * static_cast<int64_t>(crop.u32Width) / (2 * w));
  }
  for (int y = 0; y < h; ++y) {
    int sy = flip ? h - 1 - y : y;
    row[y] = crop.s32Y + static_cast<int>((2 * sy + 1) * static_cast<int64_t>(crop.u32Height) / (2 * h));
  }
  std::vector<Yuv> coverYuv;
  for (const Cover& c : covers) coverYuv.push_back(RgbToYuv(c.color));
  auto pixel = [&](int x, int y) {
    int u = col[x], v = row[y];
    for (size_t i = 0; i < covers.size(); ++i) {
      const RECT_S& r = covers[i].rect;
      if (u >= r.s32X && u < r.s32X + int(r.u32Width) && v >= r.s32Y && v < r.s32Y + int(r.u32Height))
        return coverYuv[i];
    }
    return ScenePixel(u, v, frame, pattern, digits);
  };
  uint8_t* Y = i420;
  uint8_t* U = i420 + w * h;
  uint8_t* V = U + (w / 2) * (h / 2);
  // Sensor noise: a small dither that changes every frame, so the encoders'
  // rate control has real detail to spend bits on.
  uint32_t seed = static_cast<uint32_t>(frame * 2654435761u);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Yuv p = pixel(x, y);
      seed = seed * 1664525u + 1013904223u;
      int noise = static_cast<int>((seed >> 29) & 7) - 3;
      Y[y * w + x] = static_cast<uint8_t>(std::clamp(Bright(p.y, brightness) + noise, 0, 255));
      if (!(x & 1) && !(y & 1) && x / 2 < w / 2 && y / 2 < h / 2) {
        U[(y / 2) * (w / 2) + x / 2] = p.u;
        V[(y / 2) * (w / 2) + x / 2] = p.v;
      }
    }
  }
}

void BlendOverlays(uint8_t* i420, int w, int h, const std::vector<Overlay>& overlays) {
  std::vector<const Overlay*> order;
  for (const Overlay& o : overlays) order.push_back(&o);
  std::stable_sort(order.begin(), order.end(), [](const Overlay* a, const Overlay* b) { return a->layer < b->layer; });
  uint8_t* Y = i420;
  uint8_t* U = i420 + w * h;
  uint8_t* V = U + (w / 2) * (h / 2);
  for (const Overlay* o : order) {
    for (uint32_t by = 0; by < o->h; ++by) {
      int y = o->y + int(by);
      if (y < 0 || y >= h) continue;
      for (uint32_t bx = 0; bx < o->w; ++bx) {
        int x = o->x + int(bx);
        if (x < 0 || x >= w) continue;
        uint16_t px = o->pixels[by * o->w + bx];
        uint32_t a = (px & 0x8000) ? o->fgAlpha : o->bgAlpha;
        if (a == 0) continue;
        uint32_t r = ((px >> 10) & 0x1F) << 3, g = ((px >> 5) & 0x1F) << 3, b = (px & 0x1F) << 3;
        Yuv c = RgbToYuv((r << 16) | (g << 8) | b);
        auto mix = [a](uint8_t old, uint8_t nw) { return uint8_t((old * (128 - a) + nw * a) / 128); };
        Y[y * w + x] = mix(Y[y * w + x], c.y);
        if (!(x & 1) && !(y & 1) && x / 2 < w / 2 && y / 2 < h / 2) {
          size_t ci = size_t(y / 2) * (w / 2) + x / 2;
          U[ci] = mix(U[ci], c.u);
          V[ci] = mix(V[ci], c.v);
        }
      }
    }
  }
}

void SceneStats(uint8_t* aveLum, uint16_t hist[15][17][5]) {
  // 8 x 8 samples per zone of the full input; bins of 52 luma steps.
  char digits[kDigitCount + 1] = "00000000";
  int pattern = s_pattern, brightness = s_brightness;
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

void MPP_SIM_RenderScene(uint8_t* i420, int width, int height, uint64_t frame) {
  mppsim::RenderScene(i420, width, height, frame, RECT_S{0, 0, mppsim::kInputW, mppsim::kInputH}, false, false, {});
}
