// Test media for the MP4 writer: real H.264 and AAC elementary streams made
// with ffmpeg, split into the frames the encoder hands the recorder, and a
// box walker to read the files back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "runtime/bsp_types.h"

typedef std::vector<u8> Bytes;

// Runs a shell command; returns its standard output (stderr is dropped
// unless the command redirects it) and sets *status to its exit status.
std::string RunCmd(const std::string& cmd, int* status = nullptr);

std::string ReadAll(const std::string& path);

// Makes (once per build, kept beside the test binary) the H.264 stream of n frames of a test picture
// (640x360 unless told) at 30 fps, an IDR every 30 frames, at the given bit rate ("" for
// x264's default; a bit rate also adds noise so that frames come out at about
// that rate), and returns its access units with 4-byte start codes and
// a compact SPS (see StripVui).
std::vector<Bytes> VideoFrames(int frames, const std::string& bitrate, const std::string& size = "640x360");
// 16 kHz (or 8 kHz) mono AAC-LC of the given seconds as ADTS frames.
std::vector<Bytes> AudioFrames(int seconds, int rate);

// Splits an Annex-B stream into access units, every start code written as
// 00 00 00 01.
std::vector<Bytes> SplitAccessUnits(const Bytes& stream);
// Rewrites an SPS NAL unit (without start code) without its optional VUI.
// x264 always writes timing and bitstream-restriction VUI, which makes its
// SPS longer than the recorder's 39-byte avcC holds; the camera's encoder
// writes none.
Bytes StripVui(const Bytes& sps);
// Splits an ADTS stream into frames.
std::vector<Bytes> SplitAdts(const Bytes& stream);

// The NAL units of an access unit (without start codes).
std::vector<Bytes> NalUnits(const Bytes& au);

// One box of a file: its offset and size, by path ("moov/trak/tkhd"; a
// second track's boxes are "moov/trak#2/...").
struct Box {
  u32 offset;
  u32 size;
};
std::map<std::string, Box> WalkBoxes(const std::string& file);

u32 BE32(const std::string& data, u32 offset);
u16 BE16(const std::string& data, u32 offset);
