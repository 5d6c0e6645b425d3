// Inside the simulated media platform (platform only).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/mpp/mpp.h"

namespace mppsim {

// One lock over the platform's objects; the condition of frames and audio
// blocks handed out.
std::mutex& Lock();
std::condition_variable& FrameCv();
// The input frame clock: the encoder workers wait on it alone, so a frame
// or audio block handed out does not wake every worker.
std::condition_variable& TickCv();

// Input geometry of the picture (the sensor's full size).
constexpr int kInputW = 2592;
constexpr int kInputH = 1520;

// The frame clock: the current input frame number (0 before any frame) and
// whether frames flow (input running, ISP running, sensor powered).
uint64_t FrameNo();
bool InputActive();
bool Stalled();

// Bind table: destination -> source. Caller holds Lock().
bool BoundSource(const MPP_CHN_S& dest, MPP_CHN_S* src);

// What a processing channel hands an encoder: crop (input pixels), flip,
// mirror, and whether it is live. Caller holds Lock().
struct ChnView {
  bool live = false;
  RECT_S crop{0, 0, kInputW, kInputH};
  bool flip = false;
  bool mirror = false;
};
ChnView VpssView(int grp, int chn);

// A cover rectangle of the input (input pixels, RGB colour).
struct Cover {
  RECT_S rect;
  uint32_t color;
};
// An overlay bitmap shown on an encoder channel. The pixels (ARGB1555,
// w x h) are shared with the region and never change once set: a new bitmap
// replaces them, so a frame being rendered keeps the one it took.
struct Overlay {
  int x, y;
  uint32_t w, h;
  uint32_t fgAlpha, bgAlpha;
  uint32_t layer;
  std::shared_ptr<const std::vector<uint16_t>> pixels;
};
// Caller holds Lock().
std::vector<Cover> InputCovers();
std::vector<Overlay> ChannelOverlays(int vencChn);

// Renders the scene for an output of w x h (I420, tightly packed planes)
// from `crop` of the input, straight at that size; the working rows are kept
// per thread between calls.
void RenderScene(uint8_t* i420, int w, int h, uint64_t frame, const RECT_S& crop, bool flip, bool mirror,
                 const std::vector<Cover>& covers);
void BlendOverlays(uint8_t* i420, int w, int h, const std::vector<Overlay>& overlays);

// Scene state.
int ScenePattern();
int SceneBrightness();
// Average luminance (0..255) and 15x17 zone 5-bin histograms of the scene,
// with its brightness scaled by `exposure` (1.0: as set).
void SceneStats(uint8_t* aveLum, uint16_t hist[15][17][5], double exposure = 1.0);

// The ISP's side of the sensor plug-in and the AE library (sim_mpp_ae.cpp).
// Init hands over the registered driver (null: none) and asks it for its
// defaults; Run starts the sensor; Stop ends it; PubChanged passes a new
// picture size or frame rate. AeFrame is one frame of the AE (not under
// Lock()): the luminance the statistics show, the target and the largest
// system gain the exposure attributes allow. AeSensorExposure: false while
// no driver runs the sensor, else the sensor's exposure and the factor it
// applies to the scene.
void AeIspInit(const ISP_SENSOR_REGISTER_S* sns, const AE_SENSOR_REGISTER_S* ae, const AWB_SENSOR_REGISTER_S* awb,
               uint32_t wdrMode, const ISP_PUB_ATTR_S& pub);
void AeIspRun();
void AeIspStop();
void AePubChanged(const ISP_PUB_ATTR_S& pub);
void AeFrame(uint8_t measuredLum, uint8_t target, uint32_t maxSysGain);
bool AeSensorExposure(double* factor, uint32_t* lines, uint32_t* gain);
// Re-reads the board's scene and microphone files when they changed.
void PollBoardFiles();
// Whether H.264 channels encode the small picture (MPP_SIM_WritePictureFile);
// ReadPictureFile takes the board's setting now.
bool SmallPicture();
void ReadPictureFile();

// Tear-down of each area (SAMPLE_COMM_SYS_Exit).
void ResetVenc();
void ResetVpss();
void ResetRgn();
void ResetAudio();
void ResetIsp();
void ResetVi();

// Live objects of each area (caller holds Lock()).
uint32_t BindCount();
uint32_t VencChnCount();
uint32_t RegionCount();
uint32_t VpssChnCount();

// Error code helpers.
inline HI_S32 Err(HI_U32 mod, HI_U32 err) { return HI_DEF_ERR(mod, err); }

}  // namespace mppsim
