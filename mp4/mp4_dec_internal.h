// The reader's parsed source: what the recombiner needs of one recording.
#pragma once

#include <string>
#include <vector>

#include "mp4/mp4_dec.h"

struct MP4_S_RECOMB_SRC {
  std::string strPath;       // as given in the list
  std::vector<u8> aucHead;   // the header bytes read (or the live header)
  u32 ulFileSize;
  u32 ulWidth;
  u32 ulHeight;
  u32 ulAudioRate;           // audio mdhd time scale
  u32 ulAudioDelta;          // samples per audio frame (stts delta)
  MP4_S_FRAME_INDEX stIdx;   // frame rate, key frames, video count, audio offsets
  std::vector<u32> aulVideoSize;
  std::vector<u32> aulVideoOffset;
  std::vector<u32> aulVideoDelta;  // each frame's duration (video media time scale)
  std::vector<u32> aulAudioSize;
  u32 ulAudioTrak;           // header offset of the sound trak
  // The wanted span (ms) and what the selection made of it.
  u32 ulSpanStart;
  u32 ulSpanEnd;
  u32 ulSelStart;            // byte range taken from the source file
  u32 ulSelEnd;
  u32 ulVirtStart;           // where that range sits in the virtual file
};

// The most video frames a file's tables hold: 12000 in files of older
// firmware, whose video stts has one run (the writer's hold 11000).
enum : u32 { MP4_DEC_MAX_VIDEO_FRAMES = 12000 };

// Fixed places of the writer's header (see mp4_header.cpp).
enum : u32 {
  MP4_OFF_MVHD_DURATION = 64,
  MP4_OFF_V_TRAK = 148,
  MP4_OFF_V_TKHD_DURATION = 184,
  MP4_OFF_V_WIDTH = 240,
  MP4_OFF_V_HEIGHT = 244,
  MP4_OFF_V_MDIA = 248,
  MP4_OFF_V_TIMESCALE = 276,
  MP4_OFF_V_MDHD_DURATION = 280,
  MP4_OFF_V_MINF = 333,
  MP4_OFF_V_STBL = 397,
  MP4_OFF_V_STTS = 546,  // stss follows it: at 570 in files of the first layout
  // Offsets inside the sound trak (its tkhd follows the 8-byte trak head).
  MP4_OFF_A_TKHD_DURATION = 36,
  MP4_OFF_A_MDIA = 100,
  MP4_OFF_A_TIMESCALE = 128,
  MP4_OFF_A_MDHD_DURATION = 132,
  MP4_OFF_A_MINF = 185,
  MP4_OFF_A_STBL = 245,
  MP4_OFF_A_STTS = 344,
};

// Reads and parses the header of an opened source (live header of a file
// still being recorded taken from the writer). 0, or -1 with a trace line.
i32 MP4ReadFileHead(MP4_S_RECOMB_SRC* pstSrc, FILE* fp);
