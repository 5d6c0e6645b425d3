// Control of the simulated media platform: what tests, the bench and the
// board command drive. Nothing here exists on the camera; firmware code
// never calls it.
//
// The scene and the microphone source are also read from the board's state
// files ("<root>/board/state/scene": "PATTERN BRIGHTNESS"; ".../mic":
// "tone HZ" | "silence" | "noise" | "wav PATH"; "venc-stall"; "sensor";
// "venc-capture"; "picture"),
// checked once a second while the video input runs, so
// that the board command reaches a running camapp. What the speaker played
// is appended to "<root>/board/log/speaker.pcm" (S16LE, the output's rate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Scene patterns: 0 colour bars, 1 gradient, 2 flat grey, 3 checkerboard.
enum MPP_SIM_PATTERN { MPP_SIM_BARS = 0, MPP_SIM_GRADIENT = 1, MPP_SIM_FLAT = 2, MPP_SIM_CHECKER = 3 };

// Points the camera at a scene: pattern and brightness (0..255, 128 as
// lit). Returns 0, or -1 for a value out of range.
int MPP_SIM_SetScene(int pattern, int brightness);
int MPP_SIM_GetBrightness();
// Pattern names as the board command takes them ("bars", ...); -1 unknown.
int MPP_SIM_PatternByName(const std::string& name);
// Writes the scene / microphone request to the board's state files.
int MPP_SIM_WriteSceneFile(int pattern, int brightness);
int MPP_SIM_WriteMicFile(const std::string& spec);

// Microphone source: "tone HZ", "silence", "noise" or "wav PATH" (a PCM
// WAV; other rates and channel counts are converted). -1 for a bad spec or
// an unreadable file. A WAV plays once, then silence follows.
int MPP_SIM_SetMicSource(const std::string& spec);

// The next `count` microphone frame takes (HI_MPI_AI_GetFrame) fail as a
// busy device would, and the frames they would have taken are lost.
void MPP_SIM_FailAudioReads(uint32_t count);

// Everything the speaker played since the last clear (S16LE).
std::vector<uint8_t> MPP_SIM_GetSpeakerCapture();
void MPP_SIM_ClearSpeakerCapture();
// Frames refused because the output queue was full.
uint32_t MPP_SIM_GetAoOverflows();

// Powers the sensor as the board's power line does (GPIO bit 7 of 0x20150200).
void MPP_SIM_PowerSensor(bool on);
// Holds every encoder channel: no frames while held (a stalled platform).
void MPP_SIM_StallEncoders(bool stall);
// Holds every encoder channel for ms from now (a stall that ends by itself).
void MPP_SIM_StallEncodersFor(uint32_t ms);
// The same two requests through the board's state files, for a running
// camapp: "<root>/board/state/venc-stall" ("SECONDS NONCE": each new text
// stalls once) and ".../sensor" ("on" / "off": the sensor's power line, as
// the scene machine's "vi_normal" switches it).
int MPP_SIM_WriteStallFile(uint32_t seconds);
// Captures the next frames of an encoder channel (an H.264 channel from its
// next IDR frame, which is asked for) into "<root>/board/log/venc<CHN>.h264"
// (".jpg" for a JPEG channel), written whole once complete: -1 for no such
// channel. The same through "<root>/board/state/venc-capture" ("CHN FRAMES
// NONCE") for a running camapp.
int MPP_SIM_CaptureEncoder(int chn, uint32_t frames);
int MPP_SIM_WriteCaptureFile(int chn, uint32_t frames);
int MPP_SIM_WriteSensorFile(bool on);
// The H.264 channels' picture: "full" (the size each channel is set to, the
// default) or "small" (a quarter of each side, at least 16 x 16) rendered and
// encoded, for whole-program tests that never look at the picture: about a
// sixteenth of the work. The board's setting "<root>/board/state/picture"
// ("small"; anything else or no file: full), read when a channel is created
// and once a second while frames flow.
int MPP_SIM_WritePictureFile(bool small);
// Frames produced by the input since start (the scene's frame counter).
uint64_t MPP_SIM_InputFrameCount();

// The codec device: make its open fail; read its state.
void MPP_SIM_SetAcodecFault(bool fail);
struct MPP_SIM_ACODEC_STATE {
  uint32_t resets;
  uint32_t sampleRateCode;
  uint32_t micVolume;
};
MPP_SIM_ACODEC_STATE MPP_SIM_GetAcodecState();

// Overrides of the exposure information (negative: from the scene).
void MPP_SIM_SetExposureOverride(int aveLum, int againX1024);

// Count of bindings, live encoder channels and regions (leak checks).
struct MPP_SIM_COUNTS {
  uint32_t binds;
  uint32_t vencChns;
  uint32_t regions;
  uint32_t vpssChns;
};
MPP_SIM_COUNTS MPP_SIM_GetCounts();
// Frames released back to an encoder channel since it was created.
uint32_t MPP_SIM_GetReleaseCount(int vencChn);
// The bitmap last set on a region (ARGB1555, empty when none).
std::vector<uint16_t> MPP_SIM_GetRegionBitmap(uint32_t handle, uint32_t* width, uint32_t* height);

// Renders one picture of the scene (I420, width x height) as the input
// would deliver it for input frame `frame` (bench and tests).
void MPP_SIM_RenderScene(uint8_t* i420, int width, int height, uint64_t frame);
