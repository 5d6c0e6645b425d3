// The header of the recorder's MP4 files: the image built at start-up and the
// table update written at every close, every 20 MiB of video and for readers
// of a file that is still being recorded.
//
// Layout (sizes include the 8-byte box head): ftyp 32, moov 163050 (mvhd
// 108, video trak 98502, audio trak 64432), mdat head 8; media data starts at
// 163090. Sample tables are pre-sized for 11000 video frames with 1001 runs
// of frame durations, 8000 audio and 500 key frames, so rewriting them never
// moves the payload. The video trak is 98502 bytes as files of older
// firmware had it (stts of one run, stsz and stco for 12000 frames), so the
// sound trak and mdat sit at the same offsets in both. mdat holds every
// sample with the writer's record behind it; at close a free box runs from
// mdat's end to the file's.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_trace.h"
#include "platform/plat_card.h"

namespace {

const u32 kEpoch1904 = 2082844800u;  // 1970-01-01 in the 1904-based clock
const u32 kMovieTimeScale = 600;
const u32 kUnityMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

// Opens a box: writes a size placeholder and the type, returns its offset.
u32 BoxOpen(MP4_S_BUF* b, const char* type) {
  const u32 off = b->ulUsed;
  H264_PutBE32(b, 0);
  H264_AppendBytes(b, type, 4);
  return off;
}

// Closes a box: patches its size and records it in the box table.
void BoxClose(MP4_S_BUF* b, u32 off, MP4_S_PACKET_INFO* p, int box) {
  const u32 size = b->ulUsed - off;
  H264_SetBE32At(b, off, size);
  if (box >= 0) {
    p->astBox[box].ulOffset = off;
    p->astBox[box].ulSize = size;
  }
}

void PutZeros(MP4_S_BUF* b, u32 n) {
  std::memset(b->pucBuf + b->ulUsed, 0, n);
  b->ulUsed += n;
}

void PutMatrix(MP4_S_BUF* b) {
  for (u32 v : kUnityMatrix) {
    H264_PutBE32(b, v);
  }
}

void PutTkhd(MP4_S_BUF* b, MP4_S_PACKET_INFO* p, int box, u32 trackId, u32 volume) {
  const u32 off = BoxOpen(b, "tkhd");
  H264_PutBE32(b, 0x00000001);  // version 0, flags 1 (enabled)
  H264_PutBE32(b, kEpoch1904);
  H264_PutBE32(b, kEpoch1904);
  H264_PutBE32(b, trackId);
  H264_PutBE32(b, 0);  // reserved
  H264_PutBE32(b, 0);  // duration (update)
  PutZeros(b, 8);
  H264_PutBE16(b, 0);  // layer
  H264_PutBE16(b, 0);  // alternate group
  H264_PutBE16(b, volume);
  H264_PutBE16(b, 0);
  PutMatrix(b);
  H264_PutBE32(b, 0);  // width (patched per file)
  H264_PutBE32(b, 0);  // height
  BoxClose(b, off, p, box);
}

void PutMdhd(MP4_S_BUF* b, MP4_S_PACKET_INFO* p, int box, u32 timeScale) {
  const u32 off = BoxOpen(b, "mdhd");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, kEpoch1904);
  H264_PutBE32(b, kEpoch1904);
  H264_PutBE32(b, timeScale);
  H264_PutBE32(b, 0);  // duration (update)
  H264_PutBE16(b, 0);  // language
  H264_PutBE16(b, 0);
  BoxClose(b, off, p, box);
}

void PutHdlr(MP4_S_BUF* b, const char* handler, const char* name) {
  const u32 off = BoxOpen(b, "hdlr");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 0);  // pre-defined
  H264_AppendBytes(b, handler, 4);
  PutZeros(b, 12);
  H264_AppendBytes(b, name, (u32)std::strlen(name) + 1);
  BoxClose(b, off, nullptr, -1);
}

void PutDinf(MP4_S_BUF* b) {
  const u32 dinf = BoxOpen(b, "dinf");
  const u32 dref = BoxOpen(b, "dref");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 1);  // one entry
  const u32 url = BoxOpen(b, "url ");
  H264_PutBE32(b, 1);  // self-contained
  BoxClose(b, url, nullptr, -1);
  BoxClose(b, dref, nullptr, -1);
  BoxClose(b, dinf, nullptr, -1);
}

// stts with room for maxRuns entries, stsc, stsz and stco with room for
// maxSamples entries.
void PutSampleTables(MP4_S_BUF* b, MP4_S_PACKET_INFO* p, bool video, u32 maxSamples, u32 maxRuns, u32 delta) {
  u32 off = BoxOpen(b, "stts");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 1);  // entry count (update)
  H264_PutBE32(b, 0);  // sample count (update)
  H264_PutBE32(b, delta);
  PutZeros(b, (maxRuns - 1) * 8);
  BoxClose(b, off, p, video ? MP4_BOX_V_STTS : MP4_BOX_A_STTS);

  if (video) {
    off = BoxOpen(b, "stss");
    H264_PutBE32(b, 0);
    H264_PutBE32(b, 0);  // entry count (update)
    PutZeros(b, MP4_MAX_KEY_FRAMES * 4);
    BoxClose(b, off, p, MP4_BOX_V_STSS);
  }

  off = BoxOpen(b, "stsc");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 0);  // entry count (update)
  H264_PutBE32(b, 1);  // first chunk
  H264_PutBE32(b, 1);  // samples per chunk
  H264_PutBE32(b, 1);  // description
  BoxClose(b, off, p, video ? MP4_BOX_V_STSC : MP4_BOX_A_STSC);

  off = BoxOpen(b, "stsz");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 0);  // sample size 0: sizes follow
  H264_PutBE32(b, 0);  // count (update)
  PutZeros(b, maxSamples * 4);
  BoxClose(b, off, p, video ? MP4_BOX_V_STSZ : MP4_BOX_A_STSZ);

  off = BoxOpen(b, "stco");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 0);  // count (update)
  PutZeros(b, maxSamples * 4);
  BoxClose(b, off, p, video ? MP4_BOX_V_STCO : MP4_BOX_A_STCO);
}

void PutVideoTrak(MP4_S_BUF* b, MP4_S_PACKET_INFO* p) {
  const u32 trak = BoxOpen(b, "trak");
  PutTkhd(b, p, MP4_BOX_V_TKHD, 1, 0);
  const u32 mdia = BoxOpen(b, "mdia");
  PutMdhd(b, p, MP4_BOX_V_MDHD, 1000 * 30);
  PutHdlr(b, "vide", "VideoHandler");
  const u32 minf = BoxOpen(b, "minf");
  const u32 vmhd = BoxOpen(b, "vmhd");
  H264_PutBE32(b, 1);  // flags 1
  PutZeros(b, 8);      // graphics mode and colour
  BoxClose(b, vmhd, nullptr, -1);
  PutDinf(b);
  const u32 stbl = BoxOpen(b, "stbl");
  const u32 stsd = BoxOpen(b, "stsd");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 1);
  const u32 avc1 = BoxOpen(b, "avc1");
  PutZeros(b, 6);
  H264_PutBE16(b, 1);  // data reference index
  PutZeros(b, 16);
  H264_PutBE16(b, 0);  // width (patched)
  H264_PutBE16(b, 0);  // height (patched)
  H264_PutBE32(b, 0x480000);
  H264_PutBE32(b, 0x480000);
  H264_PutBE32(b, 0);
  H264_PutBE16(b, 1);  // frame count
  PutZeros(b, 32);     // compressor name
  H264_PutBE16(b, 0x18);
  H264_PutBE16(b, 0xFFFF);
  const u32 avcc = BoxOpen(b, "avcC");
  // Body (patched per file): version, profile, compatibility, level, 0xFF,
  // 0xE1, SPS length and bytes, 1, PPS length and bytes: 11 + 20 bytes.
  PutZeros(b, 11 + MP4_MAX_PARAM_SET);
  BoxClose(b, avcc, p, MP4_BOX_V_AVCC);
  BoxClose(b, avc1, p, MP4_BOX_V_AVC1);
  BoxClose(b, stsd, p, MP4_BOX_V_STSD);
  PutSampleTables(b, p, true, MP4_MAX_VIDEO_FRAMES, MP4_MAX_VIDEO_STTS, 1000);
  BoxClose(b, stbl, p, MP4_BOX_V_STBL);
  BoxClose(b, minf, p, MP4_BOX_V_MINF);
  BoxClose(b, mdia, p, MP4_BOX_V_MDIA);
  BoxClose(b, trak, p, MP4_BOX_V_TRAK);
}

// AudioSpecificConfig of AAC-LC, mono: 0x1408 at 16000 Hz, 0x1588 at 8000 Hz.
u32 AudioSpecificConfig(u32 rate) {
  const u32 freqIndex = (rate == 16000) ? 8 : 11;
  return (2u << 11) | (freqIndex << 7) | (1u << 3);
}

void PutAudioTrak(MP4_S_BUF* b, MP4_S_PACKET_INFO* p) {
  const u32 rate = m_ulAudioSampleRate;
  const u32 trak = BoxOpen(b, "trak");
  PutTkhd(b, p, MP4_BOX_A_TKHD, 2, 0x100);
  const u32 mdia = BoxOpen(b, "mdia");
  PutMdhd(b, p, MP4_BOX_A_MDHD, rate);
  PutHdlr(b, "soun", "SoundHandler");
  const u32 minf = BoxOpen(b, "minf");
  const u32 smhd = BoxOpen(b, "smhd");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 0);  // balance and reserved
  BoxClose(b, smhd, nullptr, -1);
  PutDinf(b);
  const u32 stbl = BoxOpen(b, "stbl");
  const u32 stsd = BoxOpen(b, "stsd");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, 1);
  const u32 mp4a = BoxOpen(b, "mp4a");
  PutZeros(b, 6);
  H264_PutBE16(b, 1);
  PutZeros(b, 8);
  H264_PutBE16(b, 1);   // channels
  H264_PutBE16(b, 16);  // sample size
  H264_PutBE32(b, 0);
  H264_PutBE32(b, rate << 16);
  const u32 esds = BoxOpen(b, "esds");
  H264_PutBE32(b, 0);
  H264_PutByte(b, 0x03);  // ES descriptor
  H264_PutByte(b, 25);
  H264_PutBE16(b, 0);     // ES id
  H264_PutByte(b, 0);     // flags
  H264_PutByte(b, 0x04);  // decoder configuration
  H264_PutByte(b, 17);
  H264_PutByte(b, 0x40);  // MPEG-4 audio
  H264_PutByte(b, 0x15);  // audio stream
  H264_PutBE24(b, 8192);
  H264_PutBE32(b, 3 * rate);
  H264_PutBE32(b, 3 * rate);
  H264_PutByte(b, 0x05);  // decoder specific information
  H264_PutByte(b, 2);
  H264_PutBE16(b, AudioSpecificConfig(rate));
  H264_PutByte(b, 0x06);  // SL configuration
  H264_PutByte(b, 1);
  H264_PutByte(b, 2);
  BoxClose(b, esds, nullptr, -1);
  BoxClose(b, mp4a, p, MP4_BOX_A_MP4A);
  BoxClose(b, stsd, p, MP4_BOX_A_STSD);
  PutSampleTables(b, p, false, MP4_MAX_AUDIO_FRAMES, 1, 1024);
  BoxClose(b, stbl, p, MP4_BOX_A_STBL);
  BoxClose(b, minf, p, MP4_BOX_A_MINF);
  BoxClose(b, mdia, p, MP4_BOX_A_MDIA);
  BoxClose(b, trak, p, MP4_BOX_A_TRAK);
}

}  // namespace

u32 MP4InitFileHeader(MP4_S_PACKET_INFO* pstPacket) {
  MP4_S_BUF* b = &pstPacket->stHeader;
  std::memset(b->pucBuf, 0, b->ulSize);
  b->ulUsed = 0;

  const u32 ftyp = BoxOpen(b, "ftyp");
  H264_AppendString(b, "isom");
  H264_PutBE32(b, 0x200);
  H264_AppendString(b, "isom");
  H264_AppendString(b, "iso2");
  H264_AppendString(b, "avc1");
  H264_AppendString(b, "mp41");
  BoxClose(b, ftyp, pstPacket, MP4_BOX_FTYP);

  const u32 moov = BoxOpen(b, "moov");
  const u32 mvhd = BoxOpen(b, "mvhd");
  H264_PutBE32(b, 0);
  H264_PutBE32(b, kEpoch1904);
  H264_PutBE32(b, kEpoch1904);
  H264_PutBE32(b, kMovieTimeScale);
  H264_PutBE32(b, 0);  // duration (update)
  H264_PutBE32(b, 0x10000);
  H264_PutBE16(b, 0x100);
  PutZeros(b, 10);
  PutMatrix(b);
  PutZeros(b, 24);
  // Next track id: both tracks exist in every file, time-lapse included.
  H264_PutBE32(b, 3);
  BoxClose(b, mvhd, pstPacket, MP4_BOX_MVHD);
  PutVideoTrak(b, pstPacket);
  PutAudioTrak(b, pstPacket);
  BoxClose(b, moov, pstPacket, MP4_BOX_MOOV);

  const u32 mdat = BoxOpen(b, "mdat");
  pstPacket->astBox[MP4_BOX_MDAT].ulOffset = mdat;
  pstPacket->astBox[MP4_BOX_MDAT].ulSize = 8;
  H264_SetBE32At(b, mdat, 8);
  MP4_TRACE(TRACE_LEVEL_DEBUG, "buffer used = %d\n", (int)b->ulUsed);
  return b->ulUsed;
}

namespace {

// Where an update goes: an image copy, or the channel's file.
struct Target {
  MP4_S_PACKET_INFO* p;
  MP4_S_BUF* image;  // null: the file
  bool ok = true;
};

void WriteAt(Target& t, u32 off, const u8* data, u32 len) {
  if (!t.ok) {
    return;
  }
  if (t.image != nullptr) {
    H264_CopyAt(t.image, off, data, len);
    return;
  }
  if (std::fseek(t.p->fp, (long)off, SEEK_SET) != 0 || std::fwrite(data, 1, len, t.p->fp) != len) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] write file fail!\n", __FUNCTION__, __LINE__);
    t.ok = false;
  }
}

void WriteBE32At(Target& t, u32 off, u32 value) {
  u8 be[4];
  MP4_StoreBE32(be, value);
  WriteAt(t, off, be, 4);
}

// Writes n 32-bit values big-endian at off: straight into an image, through
// the channel's scratch buffer into the file.
void WriteTable(Target& t, u32 off, const u32* values, u32 n, u32 add) {
  if (t.image != nullptr) {
    if ((u64)off + 4ull * n > t.image->ulSize) {
      n = off < t.image->ulSize ? (t.image->ulSize - off) / 4 : 0;
    }
    u8* dst = t.image->pucBuf + off;
    for (u32 i = 0; i < n; ++i) {
      MP4_StoreBE32(dst + 4 * i, values[i] + add);
    }
    return;
  }
  MP4_S_BUF* s = &t.p->stScratch;
  const u32 per = s->ulSize / 4;
  for (u32 i = 0; i < n && t.ok; i += per) {
    const u32 k = std::min(per, n - i);
    for (u32 j = 0; j < k; ++j) {
      MP4_StoreBE32(s->pucBuf + 4 * j, values[i + j] + add);
    }
    s->ulUsed = 4 * k;
    WriteAt(t, off + 4 * i, s->pucBuf, s->ulUsed);
  }
}

// Where a frame's bytes end in the file: its sample and the record behind it.
u64 FrameEnd(const u32* offsets, const u32* sizes, u32 i) { return (u64)offsets[i] + sizes[i] + MP4_SAMPLE_REC_LEN; }

// Frames of a table whose bytes end at or before the limit.
u32 FramesWithin(const u32* offsets, const u32* sizes, u32 n, u32 limit) {
  u32 k = 0;
  while (k < n && FrameEnd(offsets, sizes, k) <= limit) {
    ++k;
  }
  return k;
}

}  // namespace

u32 MP4FlushedEnd(const MP4_S_PACKET_INFO* pstPacket) {
  return pstPacket->stRing.d_offset - pstPacket->stRing.d_buflen;
}

i32 MP4UpdateFileHeader(MP4_S_PACKET_INFO* p, MP4_S_BUF* pstImage, u32 ulLimit, u32* pulMdatEnd) {
  if (pstImage == nullptr && p->fp == nullptr) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] pMp4Packet->fp Null!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  Target t{p, pstImage};
  long savedPos = 0;
  if (pstImage == nullptr) {
    savedPos = std::ftell(p->fp);
    // One write operation on the card: its gate once, its bytes flushed at
    // the end.
    if (PLAT_CardWriteGate(fileno(p->fp)) != 0) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] write file fail!\n", __FUNCTION__, __LINE__);
      return -1;
    }
  }

  const u32 rate = p->ulFrameRate != 0 ? p->ulFrameRate : 30;
  const bool all = (ulLimit == UINT32_MAX);
  const u32 vChunks = std::min(p->ulVideoChunks, (u32)MP4_MAX_VIDEO_FRAMES);
  const u32 aChunks = std::min(p->ulAudioChunks, (u32)MP4_MAX_AUDIO_FRAMES);
  // Frames past the table sizes never reach the file, so the chunk tables
  // bound what can be described.
  u32 vFrames = std::min(p->ulVideoFrames, vChunks);
  u32 aFrames = std::min(p->ulAudioFrames, aChunks);
  u32 audioMs = p->ulAudioDuration;
  if (!all) {
    vFrames = FramesWithin(p->aulVideoChunk, p->aulVideoSize, vFrames, ulLimit);
    aFrames = FramesWithin(p->aulAudioChunk, p->aulAudioSize, aFrames, ulLimit);
    audioMs = (u32)((u64)aFrames * 1000 * m_ulAudioSampleLen / m_ulAudioSampleRate);
  }
  // mdat holds every byte up to the end of the last frame it describes.
  const u32 mdatData = p->astBox[MP4_BOX_MDAT].ulOffset + 8;
  u64 mdatEnd = mdatData;
  if (vFrames > 0) {
    mdatEnd = std::max(mdatEnd, FrameEnd(p->aulVideoChunk, p->aulVideoSize, vFrames - 1));
  }
  if (aFrames > 0) {
    mdatEnd = std::max(mdatEnd, FrameEnd(p->aulAudioChunk, p->aulAudioSize, aFrames - 1));
  }
  const u32 mdatSize = (u32)(mdatEnd - mdatData);
  u32 keys = std::min(p->ulKeyFrames, (u32)MP4_MAX_KEY_FRAMES);
  while (keys > 0 && p->aulKeyFrame[keys - 1] >= vFrames) {
    --keys;
  }

  // Video stts: runs of frames of equal duration (1000 per frame period at a
  // time scale of 1000 x rate). A table that is full gives its last run the
  // frames left; the media duration is what the table says.
  std::vector<u32> runs;
  u64 videoTicks = 0;
  for (u32 i = 0; i < vFrames; ++i) {
    const u32 delta = 1000 * std::max<u32>(1, p->ausVideoDur[i]);
    if (runs.empty() || (runs.back() != delta && runs.size() / 2 < MP4_MAX_VIDEO_STTS)) {
      runs.push_back(0);
      runs.push_back(delta);
    }
    ++runs[runs.size() - 2];
    videoTicks += runs.back();
  }

  const MP4_S_BOX* box = p->astBox;
  const u32 videoMovie = (u32)((u64)kMovieTimeScale * videoTicks / (1000ull * rate));
  const u32 audioMovie = (u32)((u64)kMovieTimeScale * audioMs / 1000);
  WriteBE32At(t, box[MP4_BOX_MVHD].ulOffset + 24, std::max(videoMovie, audioMovie));

  if (vFrames > 0) {
    WriteBE32At(t, box[MP4_BOX_V_TKHD].ulOffset + 28, videoMovie);
    WriteBE32At(t, box[MP4_BOX_V_MDHD].ulOffset + 20, 1000 * rate);
    WriteBE32At(t, box[MP4_BOX_V_MDHD].ulOffset + 24, (u32)videoTicks);
    WriteBE32At(t, box[MP4_BOX_V_STTS].ulOffset + 12, (u32)runs.size() / 2);
    WriteTable(t, box[MP4_BOX_V_STTS].ulOffset + 16, runs.data(), (u32)runs.size(), 0);
    WriteBE32At(t, box[MP4_BOX_V_STSS].ulOffset + 12, keys);
    WriteTable(t, box[MP4_BOX_V_STSS].ulOffset + 16, p->aulKeyFrame, keys, 1);
    WriteBE32At(t, box[MP4_BOX_V_STSC].ulOffset + 12, 1);
    WriteBE32At(t, box[MP4_BOX_V_STSZ].ulOffset + 16, vFrames);
    WriteTable(t, box[MP4_BOX_V_STSZ].ulOffset + 20, p->aulVideoSize, vFrames, 0);
    WriteBE32At(t, box[MP4_BOX_V_STCO].ulOffset + 12, vFrames);
    WriteTable(t, box[MP4_BOX_V_STCO].ulOffset + 16, p->aulVideoChunk, vFrames, 0);
  }
  if (aFrames > 0) {
    WriteBE32At(t, box[MP4_BOX_A_TKHD].ulOffset + 28, audioMovie);
    WriteBE32At(t, box[MP4_BOX_A_MDHD].ulOffset + 24, aFrames * 1024);
    WriteBE32At(t, box[MP4_BOX_A_STTS].ulOffset + 16, aFrames);
    WriteBE32At(t, box[MP4_BOX_A_STSC].ulOffset + 12, 1);
    WriteBE32At(t, box[MP4_BOX_A_STSZ].ulOffset + 16, aFrames);
    WriteTable(t, box[MP4_BOX_A_STSZ].ulOffset + 20, p->aulAudioSize, aFrames, 0);
    WriteBE32At(t, box[MP4_BOX_A_STCO].ulOffset + 12, aFrames);
    WriteTable(t, box[MP4_BOX_A_STCO].ulOffset + 16, p->aulAudioChunk, aFrames, 0);
  }
  WriteBE32At(t, box[MP4_BOX_MDAT].ulOffset, mdatSize + 8);
  if (pulMdatEnd != nullptr) {
    *pulMdatEnd = box[MP4_BOX_MDAT].ulOffset + 8 + mdatSize;
  }

  if (pstImage == nullptr) {
    if (t.ok && std::fflush(p->fp) != 0) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] write file fail!\n", __FUNCTION__, __LINE__);
      t.ok = false;
    }
    std::fseek(p->fp, savedPos, SEEK_SET);
  }
  return t.ok ? 0 : -1;
}

i32 MP4EndFileData(FILE* fp, u32 ulDataEnd) {
  struct stat st;
  if (fp == nullptr || fstat(fileno(fp), &st) != 0) {
    return -1;
  }
  // The free box runs to the file's end; a file without 16 bytes of room
  // behind its data (one that grew while it was written) grows by the box.
  const u64 size = (u64)st.st_size;
  const u32 kMinFree = 16;
  const bool room = size >= (u64)ulDataEnd + kMinFree && size - ulDataEnd <= UINT32_MAX;
  u8 box[kMinFree] = {0};
  MP4_StoreBE32(box, room ? (u32)(size - ulDataEnd) : kMinFree);
  std::memcpy(box + 4, "free", 4);
  const bool ok = std::fseek(fp, (long)ulDataEnd, SEEK_SET) == 0 && PLAT_CardFwrite(fp, box, room ? 8 : kMinFree);
  std::fseek(fp, (long)ulDataEnd, SEEK_SET);
  if (!ok) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] write file fail!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  return 0;
}
