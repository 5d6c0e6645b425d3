// Helpers for the media platform tests: a running input with processing
// group 0, encoder channels bound to it, and frame readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mpp/mpp.h"
#include "platform/mpp/mpp_sim.h"
#include "support/board_fixture.h"

// One encoded frame as the caller of GetStream sees it.
struct MppFrame {
  std::vector<uint8_t> bytes;          // packs back to back (from their offsets)
  std::vector<uint32_t> nalTypes;      // one per pack
  uint32_t refType = 0;
  uint64_t pts = 0;                    // microseconds
};

class MppTest : public BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // System, powered sensor, ISP at `fps`, input bound to group 0.
  void StartInput(float fps = 30.0f);
  // Enables processing channel `chn` at w x h.
  void EnableVpss(int chn, uint32_t w, uint32_t h);
  // An H.264 channel at CBR, bound to processing channel `vpssChn`, receiving.
  void StartH264(int vencChn, int vpssChn, uint32_t w, uint32_t h, uint32_t fps, uint32_t gop, uint32_t kbps);
  // A JPEG channel (not receiving).
  void StartJpeg(int vencChn, int vpssChn, uint32_t w, uint32_t h);

  // Waits for the channel's descriptor (at most timeoutMs), then takes and
  // releases one frame. False on time-out or a platform error.
  bool ReadFrame(int vencChn, MppFrame* frame, int timeoutMs = 20000);
  // Takes the frames still on their way through a chain that was stopped:
  // until none came for a second (at most 100 frames, so that a chain that
  // never stops ends the wait too).
  void DrainStopped(int vencChn);

  std::string TempFile(const std::string& name) const;
};

// Stdout of a shell command (outside tools: ffprobe, file).
std::string RunTool(const std::string& command);

// A file's whole contents written from bytes.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
