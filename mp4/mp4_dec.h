// The MP4 reader and time-range recombiner.
//
// A time range that crosses several recordings is served as one virtual
// MP4: the headers of the recordings are parsed at the writer's fixed
// offsets (mp4_enc.h), the frames of the wanted span of each are selected,
// and a compact header for just those frames is built in memory. Reads of
// the virtual file by offset copy the header from memory and the payload
// straight from the source files; each reader task keeps its own streams.
//
// One recombination exists at a time. Starts with the same name and list
// share it (each with its own task index); another start rebuilds it, which
// is refused while it is in use.
#pragma once

#include <vector>

#include "runtime/bsp_types.h"

enum : u32 {
  MP4_RECOMB_SOURCES = 8,
  MP4_RECOMB_TASKS = 10,
  MP4_RECOMB_MIN_FRAMES = 60,     // a source contributes more than 59 frames
  MP4_RECOMB_MIN_FILE = 10240,    // smaller files are refused
  MP4_RECOMB_FAIL = (u32)-10000,  // no recombination could be built
};

// One recording of a time range: its path (device path or bare name) and
// the wanted span in ms from the recording's start.
struct MP4_S_FILE_SPAN {
  char szPath[64];
  u32 ulStartMs;
  u32 ulEndMs;
};
static_assert(sizeof(MP4_S_FILE_SPAN) == 72, "list entry of 72 bytes");

// The recordings of a range, sorted by time.
typedef std::vector<MP4_S_FILE_SPAN> MP4_FILE_LIST;

// 0 with the total length of the virtual file and a reader task index
// (0..9); -1 for a null argument, a busy recombiner or no free task slot;
// -10000 when no recombination could be built. bAudio 0 leaves the sound
// track out.
i32 MP4_RecombineStart(const MP4_FILE_LIST* pList, const char* pszName, u32* pulTotalLen, u32* pulTask,
                       u32 bAudio);
// Copies up to ulSize bytes of the virtual file from ulOffset into pucBuf:
// the bytes copied (fewer at the end, 0 past it), or -1 for a null name or
// buffer, a foreign name or a read failure.
i32 MP4_RecombineFile(const char* pszName, u32 ulOffset, u32 ulTask, u8* pucBuf, u32 ulSize);
// Ends a reader task: lowers the use count and closes its streams. 0, or -1
// for a null or foreign name or a task index above 9.
i32 MP4_RecombineStop(const char* pszName, u32 ulTask);

// Frame selection of one parsed source (exposed for the reader's tests).
// Key frames are 1-based sample numbers in ascending order.
struct MP4_S_FRAME_INDEX {
  u32 ulFrameRate;
  std::vector<u32> aulKey;
  u32 ulVideoFrames;
  std::vector<u32> aulAudioOffset;
  // When each video frame starts (ms from the first), by the file's frame
  // durations; empty: every frame lasts one period of the frame rate.
  std::vector<u32> aulStartMs;
};
// The 0-based video frame where a span starting at ms begins: the key frame
// before the one at or after the frame at ms (the first key frame when that
// lies later, the last key frame when all lie before).
u32 MP4FindVideoStartFrameNoByTime(const MP4_S_FRAME_INDEX& stIdx, u32 ulMs);
// The 0-based frame at ms, rounded up, at most the last frame.
u32 MP4FindVideoStopFrameNoByTime(const MP4_S_FRAME_INDEX& stIdx, u32 ulMs);
enum : u32 { MP4_NO_AUDIO = 0x7ffffffe, MP4_NO_AUDIO_FRAME = 0x7fffffff };
// The first audio frame behind a file offset (bFirst 1) or the last one
// before it (bFirst 0); 0x7ffffffe without audio, 0x7fffffff for none.
u32 MP4FindAudioFrameNoByOffset(const MP4_S_FRAME_INDEX& stIdx, u32 ulOffset, u32 bFirst);
