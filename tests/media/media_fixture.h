// Test helpers for media capture: the real media start-up on a fresh board
// with the simulated platform, and consumers registered on the buffer pool
// that keep what they take and release it from their own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "media/mem_pool.h"
#include "support/board_fixture.h"
#include "support/command_output.h"

namespace mediatest {

// One frame as a consumer saw it: the node's fields and the bytes from the
// data pointer (header included for video).
struct Frame {
  u32 type = 0;
  u32 frmType = 0;
  u32 pslice = 0;
  u32 width = 0, height = 0;
  i64 stampUs = 0;
  std::vector<u8> bytes;  // header + payload
};

// A pool consumer: its send function copies the frame and queues the node;
// a release thread gives the nodes back (the send function runs under the
// pool semaphore and must not call the pool).
class Consumer {
 public:
  explicit Consumer(u32 devId);
  ~Consumer();
  // Frames seen since the last Take, oldest first.
  std::vector<Frame> Take();
  // Waits until at least n frames of resource type `type` were seen.
  bool WaitFrames(u32 type, size_t n, int ms);
  size_t Count(u32 type);
  // Copies the frame and queues the node for release: 0.
  i32 Accept(MEM_S_FRAME_NODE* node);

 private:
  static i32 SendSd(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO*);
  static i32 SendNet(MEM_S_FRAME_NODE* node, MEM_S_DEV_INFO*);
  void ReleaseLoop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Frame> frames_;
  std::deque<MEM_S_FRAME_NODE*> toFree_;
  bool stop_ = false;
  std::thread releaser_;
};

// Output of a shell command line.
inline std::string Sh(const std::string& cmd) { return CommandOutput(cmd); }
// Writes the payloads (after the 8-byte header) of frames of `type` in
// order to path; returns their count.
size_t WriteStream(const std::vector<Frame>& frames, u32 type, const std::string& path);

// Values written to the register at addr, in order, from the board's
// register log.
std::vector<u32> RegWrites(const std::string& root, u32 addr);

}  // namespace mediatest

// A board with the pool built and the media records set for a small, fast
// pipeline (video mode 0: 1280 x 720 main, 854 x 480 sub, 30 fps).
class MediaTest : public BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The media start-up as the VIDC task runs it; the sensor is powered.
  void StartMedia();
  std::string tmp_;
};
