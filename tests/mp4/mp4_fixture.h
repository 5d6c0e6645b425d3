// A board with the MP4 writer set up: files go to the card's video folder
// through open and close callbacks like the recorder's, and the writer task
// is driven step by step.
#pragma once

#include <string>
#include <vector>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_media.h"
#include "support/board_fixture.h"

// The recording the writer tests write.
constexpr const char* kName = "20190102030405_0.mp4";

struct Frame {
  bool video;
  Bytes data;
};

class Mp4Test : public BoardTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Re-initialises the writer (channels, ring multiple, audio select).
  void Init(u32 channels, u32 multiple, u32 audioSelect);
  std::string FilePath(const std::string& name) const;
  // Runs the writer task's choices until nothing is left to do.
  void Drain();
  // Video frames and audio frames merged by time (30 fps, 1024 samples).
  static std::vector<Frame> Interleave(const std::vector<Bytes>& video, const std::vector<Bytes>& audio,
                                       int audioRate);
  // What the file's mdat must hold for these frames of the named file.
  static Bytes ExpectedPayload(const std::vector<Frame>& frames, const std::string& name = kName);
  static i32 Write(const Frame& f, const std::string& name);
  // ffprobe's view of the streams: "codec,packets,rate,channels" per stream.
  static std::vector<std::string> Probe(const std::string& path);
  // ffmpeg's decode errors of the file ("" when it decodes cleanly).
  static std::string DecodeErrors(const std::string& path);

 public:
  // Shared with the file callbacks.
  static std::string s_dir;
  static std::vector<std::string> s_closed;
  static bool s_openReadOnly;
};
