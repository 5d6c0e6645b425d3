// The MP4 writer's record-task side: packet channels, frame intake (NAL split
// of H.264 access units, ADTS stripping of AAC frames), file start and the
// finish request. The header layout is in mp4_header.cpp, the ring in
// mp4_ring.cpp and the writer-task side in mp4_writer.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_trace.h"
#include "platform/plat_card.h"

u8 g_ucMp4TraceLevel = TRACE_LEVEL_ERROR;

MP4_S_PACKET_INFO* m_astPacketList = nullptr;
u32 m_ulMp4PacketChannel = 0;
u32 m_ulAudioSampleRate = 16000;
u32 m_ulAudioSampleLen = 1024;
u32 m_enFrmRateType = 0;
u32 m_ulWriteErrCount = 0;
u64 m_ullAllWriteLen = 0;
MP4_PFN_FILE_OPEN m_pFileOpenFunc = nullptr;
MP4_PFN_FILE_RESET_OPEN m_pFileResetOpenFunc = nullptr;
MP4_PFN_FILE_CLOSE m_pFileCloseFunc = nullptr;
MP4_PFN_TRAN_BACKUP_NAME m_pBackupFileNameTranFunc = nullptr;
MP4_PFN_INSERT_DB_BY_NAME m_pInsertBackupFile2DbNodeByName = nullptr;
// Set by the writer task when it starts, read by the record tasks.
static MP4_PFN_WRITER_WAKE s_pfnWriterWake = nullptr;

void MP4WakeWriter() {
  if (MP4_PFN_WRITER_WAKE pfn = __atomic_load_n(&s_pfnWriterWake, __ATOMIC_ACQUIRE)) {
    pfn();
  }
}

namespace {

std::unique_ptr<std::mutex[]> s_chanLocks;
// Serialises the choice of a channel for a new file between record tasks.
std::mutex s_lookupLock;

const u32 kEmergencyPending = 0x100000;  // 1 MiB
const u32 kMaxParamSet = 16;             // SPS or PPS alone, without start code

void FreeChannels() {
  if (m_astPacketList == nullptr) {
    return;
  }
  for (u32 i = 0; i < m_ulMp4PacketChannel; ++i) {
    std::free(m_astPacketList[i].stRing.pucBuf);
    std::free(m_astPacketList[i].stScratch.pucBuf);
  }
  std::free(m_astPacketList);
  m_astPacketList = nullptr;
  m_ulMp4PacketChannel = 0;
}

// Builds channel 0's image and copies image and box table to the others.
void BuildHeaderImages() {
  std::lock_guard<std::mutex> lock(MP4_FlushLock());  // live-header readers copy the images
  MP4_S_PACKET_INFO* first = &m_astPacketList[0];
  MP4InitFileHeader(first);
  for (u32 i = 1; i < m_ulMp4PacketChannel; ++i) {
    MP4_S_PACKET_INFO* p = &m_astPacketList[i];
    std::memcpy(p->stHeader.pucBuf, first->stHeader.pucBuf, first->stHeader.ulSize);
    p->stHeader.ulUsed = first->stHeader.ulUsed;
    std::memcpy(p->astBox, first->astBox, sizeof(p->astBox));
  }
}

// The channel in use whose file name equals the name; -1 when none.
int FindUsedChannel(const char* pszName) {
  for (u32 i = 0; i < m_ulMp4PacketChannel; ++i) {
    MP4_S_PACKET_INFO* p = &m_astPacketList[i];
    if (p->ulPacketState != MP4_PACKET_FREE &&
        std::strncmp(p->szFileName, pszName, MP4_FILE_NAME_LEN) == 0) {
      return (int)i;
    }
  }
  return -1;
}

// Prepares a channel for a new file: counters, tables, NAL state and error
// state cleared; the header image is the first thing the ring flushes.
void ResetChannel(MP4_S_PACKET_INFO* p, const char* pszName) {
  // Live-header readers look at the name, counts and ring under the lock.
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  p->bBackup = 0;
  p->enDiskState = MP4_DISK_OK;
  p->enWriteErrFlag = MP4_ERR_NONE;
  p->ulWriteFailNum = 0;
  p->bHeaderWritten = 0;
  p->bWriting = 0;
  p->fp = nullptr;
  std::strncpy(p->szFileName, pszName, MP4_FILE_NAME_LEN - 1);
  p->szFileName[MP4_FILE_NAME_LEN - 1] = '\0';
  p->ulPosCur = p->ulNalStart = p->bFindFirstNal = p->ulParseSize = 0;
  p->ullVideoTotal = p->ullVideoTotalSeen = p->ullRefreshMark = 0;
  p->ulStallPassNum = 0;
  p->ulVideoDuration = p->ulAudioDuration = 0;
  p->ulBackupLimit = p->ulBackupWritten = 0;
  p->ulVideoFrames = p->ulKeyFrames = p->ulMinVideoFrameInBuf = p->ulBackupFirstVideo = 0;
  p->ullFirstVideoUs = 0;
  p->ulLastSlot = 0;
  p->ulWidth = p->ulHeight = 0;
  p->ulSpsLen = p->ulPpsLen = 0;
  p->ulVideoChunks = 0;
  p->ulAudioFrames = p->ulMinAudioFrameInBuf = p->ulBackupFirstAudio = 0;
  p->ulAudioChunks = 0;
  p->ulMdatSize = 0;
  p->ulRecordTag = MP4RecordingTag(p->szFileName);
  MP4_S_RING* r = &p->stRing;
  r->fp = nullptr;
  r->d_write = r->d_offset = p->stHeader.ulUsed;
  r->d_read = 0;
  r->ulNoChangeNum = 0;
  r->ulLastBufLen = 0;
  r->d_buflen = p->stHeader.ulUsed;
}

int MP4FindFreeWriteIndex() {
  for (u32 i = 0; i < m_ulMp4PacketChannel; ++i) {
    if (m_astPacketList[i].ulPacketState == MP4_PACKET_FREE) {
      return (int)i;
    }
  }
  return -1;
}

void ReleaseChannel(MP4_S_PACKET_INFO* p) {
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  p->szFileName[0] = '\0';
  p->ulPacketState = MP4_PACKET_FREE;
}

// Ring space for ulSize more bytes: 0, 105 (almost full), 106 (full) or 107
// (the pending length has not changed for 200 checks: the card is stuck).
// *pulPending receives the pending length seen.
i32 MP4CheckBufferSpace(MP4_S_PACKET_INFO* p, u32 ulIndex, u32 ulSize, u32* pulPending) {
  MP4_S_RING* r = &p->stRing;
  u32 pending;
  {
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    pending = r->d_buflen;
  }
  *pulPending = pending;
  if (pending == r->ulLastBufLen) {
    if (++r->ulNoChangeNum >= 200) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "Error : c->d_buflen(%d) no change num=%d, disk is disable!\r\n", (int)pending,
                (int)r->ulNoChangeNum);
      return MP4_E_DISK_DISABLE;
    }
  } else {
    r->ulNoChangeNum = 0;
    r->ulLastBufLen = pending;
  }
  const u64 need = (u64)pending + ulSize;
  // The header area is never ring space: while unwritten bytes still lie in
  // the first pass, the bytes that wrap to H meet them R - H bytes later.
  const u32 R = H264_GetRingSize();
  const u64 cap = (r->d_offset - pending < R) ? R - MP4_HEADER_AREA : R;
  if (need < cap - 10240) {
    return need < cap - 512000 ? MP4_E_OK : MP4_E_BUF_ALMOST_FULL;
  }
  ++m_ulWriteErrCount;
  MP4_TRACE(TRACE_LEVEL_ERROR, "Error %s idx(%d),NowBufLen(%d),NewBufSize(%d)\r\n", __FUNCTION__, (int)ulIndex,
            (int)pending, (int)ulSize);
  return MP4_E_WRITE_BUF_FULL;
}

// Finishing channels that still hold more than 1 MiB are closed without
// waiting for the rest (error flag 3), to make room for the recording ones.
void MP4CheckNeedEmergeClose() {
  for (u32 i = 0; i < m_ulMp4PacketChannel; ++i) {
    MP4_S_PACKET_INFO* p = &m_astPacketList[i];
    u32 pending;
    {
      std::lock_guard<std::mutex> lock(MP4_FlushLock());
      pending = p->stRing.d_buflen;
    }
    if (p->ulPacketState == MP4_PACKET_FINISH && pending > kEmergencyPending &&
        p->enWriteErrFlag != MP4_ERR_BUF_FULL) {
      p->enWriteErrFlag = MP4_ERR_BUF_FULL;
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] ulIndex=%d file=%s len=%d size=%d errFlag=MP4_E_WRITE_BUF_FULL!\n",
                __FUNCTION__, (int)i, p->szFileName, (int)pending, (int)p->ulParseSize);
      MP4WakeWriter();
    }
  }
}

// The first zero pair 00 00 followed by 01 at or after i and before last.
// Inside a NAL unit two zero bytes are always followed by 03 (emulation
// prevention), so zero pairs are rare in coded slices: the scan tests 16
// positions at a time for a zero byte followed by another and looks closer
// only where it finds one.
long FindStartCodeFrom(const u8* d, u32 ulSize, u32 i, u32 last) {
  typedef u8 Bytes16 __attribute__((vector_size(16)));
  typedef u64 Words2 __attribute__((vector_size(16)));
  for (; i + 17 < ulSize && i < last; i += 16) {
    Bytes16 a, b;
    std::memcpy(&a, d + i, sizeof a);
    std::memcpy(&b, d + i + 1, sizeof b);
    const Bytes16 pair = (a == 0) & (b == 0);
    Words2 any;
    std::memcpy(&any, &pair, sizeof any);
    if ((any[0] | any[1]) == 0) {
      continue;
    }
    for (u32 k = i; k < i + 16 && k < last; ++k) {
      if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1) {
        return (long)k;
      }
    }
  }
  for (; i < last; ++i) {
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
      return (long)i;
    }
  }
  return -1;
}

// Start code at or after ulFrom that is followed by a NAL header byte:
// returns its position and length (4 for 00 00 00 01, 3 for 00 00 01), or -1.
long MP4FindNalStart(const u8* d, u32 ulSize, u32 ulFrom, u32* pulStartLen) {
  if ((u64)ulFrom + 4 > ulSize) {
    return -1;
  }
  const long i = FindStartCodeFrom(d, ulSize, ulFrom, ulSize - 3);
  if (i < 0) {
    return -1;
  }
  if ((u32)i > ulFrom && d[i - 1] == 0) {
    *pulStartLen = 4;
    return i - 1;
  }
  *pulStartLen = 3;
  return i;
}

// Splits the next NAL unit of the frame into table entry ulEntry. Every start
// code of the frame ends a unit. Returns 0 (more units follow), 1 (this one
// runs to the end of the frame) or -1 (no unit can be found).
i32 MP4ParseNalUnit(MP4_S_PACKET_INFO* p, u32 ulEntry, const u8* d, u32 ulSize) {
  if (ulSize < 4 || p->ulPosCur >= ulSize) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "input param err, ulDataSize:%d, ulPosCur:%d\n", (int)ulSize, (int)p->ulPosCur);
    return -1;
  }
  u32 startLen = 0;
  if (!p->bFindFirstNal) {
    const long s = MP4FindNalStart(d, ulSize, p->ulPosCur, &startLen);
    if (s < 0) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "find nal header fail!, ulPosCur:%d\n", (int)p->ulPosCur);
      return -1;
    }
    p->ulNalStart = (u32)s;
    p->bFindFirstNal = 1;
  }
  const u32 start = p->ulNalStart;
  startLen = (d[start + 2] == 0) ? 4 : 3;
  MP4_S_NAL* e = &p->astNal[ulEntry];
  e->pucNal = d + start;
  e->ulStartLen = startLen;
  e->ulType = d[start + startLen] & 0x1F;
  u32 nextLen = 0;
  const long next = MP4FindNalStart(d, ulSize, start + startLen + 1, &nextLen);
  if (next >= 0) {
    e->ulLen = (u32)next - start;
    p->ulNalStart = (u32)next;
    p->ulPosCur = (u32)next;
    return 0;
  }
  e->ulLen = ulSize - start;
  p->ulPosCur = ulSize;
  return 1;
}

void ResetParse(MP4_S_PACKET_INFO* p) {
  p->ulPosCur = 0;
  p->ulNalStart = 0;
  p->bFindFirstNal = 0;
}

bool InRingRange(u32 pos, u32 from, u32 to) {
  return from <= to ? (pos >= from && pos < to) : (pos >= from || pos < to);
}

// The frames whose ring bytes the last append [from, to) overwrote are gone
// from memory: move the oldest-frame marks past them.
void MP4UpdateMinFrameInBuf(MP4_S_PACKET_INFO* p, u32 from, u32 to) {
  const u32 nv = p->ulVideoFrames < MP4_MAX_VIDEO_FRAMES ? p->ulVideoFrames : MP4_MAX_VIDEO_FRAMES;
  while (p->ulMinVideoFrameInBuf < nv && InRingRange(p->aulVideoRingPos[p->ulMinVideoFrameInBuf], from, to)) {
    ++p->ulMinVideoFrameInBuf;
  }
  const u32 na = p->ulAudioFrames < MP4_MAX_AUDIO_FRAMES ? p->ulAudioFrames : MP4_MAX_AUDIO_FRAMES;
  while (p->ulMinAudioFrameInBuf < na && InRingRange(p->aulAudioRingPos[p->ulMinAudioFrameInBuf], from, to)) {
    ++p->ulMinAudioFrameInBuf;
  }
}

// Payload of an SPS/PPS entry (without start code).
const u8* NalBody(const MP4_S_NAL* e) { return e->pucNal + e->ulStartLen; }
u32 NalBodyLen(const MP4_S_NAL* e) { return e->ulLen - e->ulStartLen; }

// Patches width, height and avcC of the channel's header image.
void PatchImage(MP4_S_PACKET_INFO* p) {
  MP4_S_BUF* img = &p->stHeader;
  const u32 tkhd = p->astBox[MP4_BOX_V_TKHD].ulOffset;
  // tkhd holds the presentation size as 16.16 fixed point.
  H264_SetBE32At(img, tkhd + 84, p->ulWidth << 16);
  H264_SetBE32At(img, tkhd + 88, p->ulHeight << 16);
  const u32 avc1 = p->astBox[MP4_BOX_V_AVC1].ulOffset;
  H264_SetBE16At(img, avc1 + 32, p->ulWidth);
  H264_SetBE16At(img, avc1 + 34, p->ulHeight);
  u8 body[11 + MP4_MAX_PARAM_SET] = {0};
  u32 n = 0;
  body[n++] = 1;
  body[n++] = p->aucSps[1];
  body[n++] = p->aucSps[2];
  body[n++] = p->aucSps[3];
  body[n++] = 0xFF;
  body[n++] = 0xE1;
  body[n++] = (u8)(p->ulSpsLen >> 8);
  body[n++] = (u8)p->ulSpsLen;
  std::memcpy(body + n, p->aucSps, p->ulSpsLen);
  n += p->ulSpsLen;
  body[n++] = 1;
  body[n++] = (u8)(p->ulPpsLen >> 8);
  body[n++] = (u8)p->ulPpsLen;
  std::memcpy(body + n, p->aucPps, p->ulPpsLen);
  H264_CopyAt(img, p->astBox[MP4_BOX_V_AVCC].ulOffset + 8, body, sizeof(body));
}

// File start on the first video frame: SPS and PPS from the frame's leading
// units, then the file opened and the image patched. 0, or -1 (nothing
// opened is left open).
i32 MP4WriteFileHeader(MP4_S_PACKET_INFO* p, const MP4_S_FRAME_INFO* f) {
  const u8* d = f->pucData;
  const u32 size = f->ulSize;
  for (;;) {
    const i32 r = MP4ParseNalUnit(p, 0, d, size);
    if (r < 0) {
      return -1;
    }
    const MP4_S_NAL* e = &p->astNal[0];
    if (e->ulType == 7 && NalBodyLen(e) <= kMaxParamSet && NalBodyLen(e) >= 4) {
      break;
    }
    if (r == 1) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] Find sps failed!\n", __FUNCTION__);
      return -1;
    }
  }
  const i32 r = MP4ParseNalUnit(p, 1, d, size);
  const MP4_S_NAL* pps = &p->astNal[1];
  if (r != 0 || pps->ulType != 8 || NalBodyLen(pps) > kMaxParamSet || NalBodyLen(pps) == 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] Find pps failed!\n", __FUNCTION__);
    return -1;
  }
  const MP4_S_NAL* sps = &p->astNal[0];
  // The avcC box is 39 bytes in every file: a longer pair would run into
  // the next box, so such a stream is refused.
  if (NalBodyLen(sps) + NalBodyLen(pps) > MP4_MAX_PARAM_SET) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] sps(%d)+pps(%d) longer than %d!\n", __FUNCTION__, (int)NalBodyLen(sps),
              (int)NalBodyLen(pps), (int)MP4_MAX_PARAM_SET);
    return -1;
  }
  if (m_pFileOpenFunc == nullptr) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  FILE* fp = m_pFileOpenFunc(p->szFileName);
  if (fp == nullptr) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] open file(%s) fail!\n", __FUNCTION__, p->szFileName);
    return -1;
  }
  // A reused pool file still holds the recording it held before, header
  // first: until the ring's first block replaces it, a power cut would
  // leave that header under this file's name. The image's ftyp and mvhd
  // (no duration yet) go in at once.
  const u32 head = p->astBox[MP4_BOX_MVHD].ulOffset + p->astBox[MP4_BOX_MVHD].ulSize;
  if (std::fseek(fp, 0, SEEK_SET) != 0 || !PLAT_CardFwrite(fp, p->stHeader.pucBuf, head)) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] write file(%s) fail!\n", __FUNCTION__, p->szFileName);
  }
  std::fseek(fp, 0, SEEK_SET);
  {
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    p->fp = fp;
    p->stRing.fp = fp;
  }
  p->ulWidth = f->usWidth;
  p->ulHeight = f->usHeight;
  p->enDiskState = MP4_DISK_OK;
  p->ulSpsLen = NalBodyLen(sps);
  std::memcpy(p->aucSps, NalBody(sps), p->ulSpsLen);
  p->ulPpsLen = NalBodyLen(pps);
  std::memcpy(p->aucPps, NalBody(pps), p->ulPpsLen);
  std::lock_guard<std::mutex> lock(MP4_FlushLock());  // live-header readers copy the image
  PatchImage(p);
  return 0;
}

// Appends the writer's record of the sample just appended (see
// mp4_enc_internal.h).
void AppendSampleRecord(MP4_S_PACKET_INFO* p, u8 kind, u32 size, u32 time) {
  u8 rec[MP4_SAMPLE_REC_LEN] = {MP4_SAMPLE_REC_MARK, kind, 0, 0};
  MP4_StoreBE32(rec + 4, size);
  MP4_StoreBE32(rec + 8, p->ulRecordTag);
  MP4_StoreBE32(rec + 12, time);
  H264_RingAppend(&p->stRing, rec, sizeof rec);
}

// The start of video frame frameNo in frame periods from the file's first
// frame, by the frame's time (the previous frame lasts up to it).
// Without times, in time-lapse, and across a step of the clock (a gap of
// more than MP4_MAX_GAP_SECONDS either way) a frame starts one period after
// the previous one.
u32 VideoSlot(MP4_S_PACKET_INFO* p, u32 frameNo, u64 timeUs) {
  const u32 rate = p->ulFrameRate != 0 ? p->ulFrameRate : 30;
  if (frameNo == 0) {
    p->ullFirstVideoUs = m_enFrmRateType == 0 ? timeUs : 0;
    return 0;
  }
  u32 slot = p->ulLastSlot + 1;
  if (p->ullFirstVideoUs != 0 && timeUs != 0) {
    const u64 at = timeUs > p->ullFirstVideoUs ? ((timeUs - p->ullFirstVideoUs) * rate + 500000) / 1000000 : 0;
    const u64 gap = MP4_MAX_GAP_SECONDS * rate;
    if (at + gap < slot || at > slot + gap) {
      p->ullFirstVideoUs = timeUs - std::min<u64>(timeUs - 1, (u64)slot * 1000000 / rate);  // re-anchored
    } else if (at > slot) {
      slot = (u32)at;  // frames were dropped before this one
    }
  }
  return slot;
}

// Appends the units of a video frame (except SPS and PPS) as length-prefixed
// units and its record, and enters the frame in the tables. 0, or 1 when the frame cannot be
// split (nothing of it is written then).
i32 MP4WriteVideoFrame(MP4_S_PACKET_INFO* p, const MP4_S_FRAME_INFO* f, u32 ulFirstEntry) {
  const u8* d = f->pucData;
  const u32 size = f->ulSize;
  if (p->ulVideoFrames >= MP4_MAX_VIDEO_FRAMES) {
    ResetParse(p);  // a file never holds more than 12000 video frames
    return 0;
  }
  MP4_S_RING* r = &p->stRing;
  const u32 ringPos = r->d_write;
  const u32 fileOff = r->d_offset;
  const u32 frameNo = p->ulVideoFrames;
  u32 frameBytes = 0;
  bool key = false;
  u32 entry = ulFirstEntry;
  bool last = false;
  while (!last) {
    // Split up to the end of the table, write those units, go on.
    u32 filled = entry;
    while (filled < MP4_NAL_TABLE) {
      const i32 res = MP4ParseNalUnit(p, filled, d, size);
      if (res < 0) {
        ResetParse(p);
        return 1;
      }
      ++filled;
      if (res == 1) {
        last = true;
        break;
      }
    }
    for (u32 i = 0; i < filled; ++i) {
      const MP4_S_NAL* e = &p->astNal[i];
      if (e->ulType == 7 || e->ulType == 8) {
        continue;
      }
      key = key || e->ulType == 5;
      const u32 body = e->ulLen - e->ulStartLen;
      H264_RingAppendBE32(r, body);
      H264_RingAppend(r, e->pucNal + e->ulStartLen, body);
      frameBytes += 4 + body;
    }
    entry = 0;
  }
  ResetParse(p);
  if (frameBytes == 0) {
    return 0;
  }
  const u32 slot = VideoSlot(p, frameNo, f->ullTimeUs);
  AppendSampleRecord(p, key ? MP4_REC_KEY : MP4_REC_VIDEO, frameBytes, slot);
  MP4UpdateMinFrameInBuf(p, ringPos, r->d_write);
  p->aulVideoRingPos[frameNo] = ringPos;
  // Entries past the counts are not read by anyone: fill them, then publish
  // the counts under the lock that header readers hold.
  p->aulVideoSize[frameNo] = frameBytes;
  p->ausVideoDur[frameNo] = 1;
  const bool chunk = p->ulVideoChunks < MP4_MAX_VIDEO_FRAMES;
  if (chunk) {
    p->aulVideoChunk[p->ulVideoChunks] = fileOff;
  }
  const bool keyEntry = key && p->ulKeyFrames < MP4_MAX_KEY_FRAMES;
  if (keyEntry) {
    p->aulKeyFrame[p->ulKeyFrames] = frameNo;
  }
  {
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    p->ulKeyFrames += keyEntry ? 1 : 0;
    p->ulVideoChunks += chunk ? 1 : 0;
    if (frameNo > 0) {
      p->ausVideoDur[frameNo - 1] = (u16)std::min<u32>(slot - p->ulLastSlot, UINT16_MAX);
    }
    p->ulLastSlot = slot;
    p->ulMdatSize += frameBytes + MP4_SAMPLE_REC_LEN;
    p->ulVideoDuration += 1000 / (p->ulFrameRate != 0 ? p->ulFrameRate : 30);
    ++p->ulVideoFrames;
  }
  __atomic_add_fetch(&p->ullVideoTotal, (u64)frameBytes, __ATOMIC_RELEASE);  // watched by the writer task
  return 0;
}

// Appends an ADTS frame without its 7-byte header, and its record. 0, or 1
// for a frame that holds no more than its header.
i32 MP4WriteAudioFrame(MP4_S_PACKET_INFO* p, const MP4_S_FRAME_INFO* f) {
  if (p->ulAudioFrames >= MP4_MAX_AUDIO_FRAMES) {
    return 0;
  }
  if (f->ulSize <= 7) {
    return 1;
  }
  MP4_S_RING* r = &p->stRing;
  const u32 len = f->ulSize - 7;
  const u32 ringPos = r->d_write;
  const u32 fileOff = r->d_offset;
  const u32 n = p->ulAudioFrames;
  p->aulAudioSize[n] = len;
  H264_RingAppend(r, f->pucData + 7, len);
  AppendSampleRecord(p, MP4_REC_AUDIO, len, 0);
  MP4UpdateMinFrameInBuf(p, ringPos, r->d_write);
  p->aulAudioRingPos[n] = ringPos;
  const bool chunk = p->ulAudioChunks < MP4_MAX_AUDIO_FRAMES;
  if (chunk) {
    p->aulAudioChunk[p->ulAudioChunks] = fileOff;
  }
  std::lock_guard<std::mutex> lock(MP4_FlushLock());  // publish to header readers
  p->ulAudioChunks += chunk ? 1 : 0;
  p->ulMdatSize += len + MP4_SAMPLE_REC_LEN;
  ++p->ulAudioFrames;
  p->ulAudioDuration += 1000 * m_ulAudioSampleLen / m_ulAudioSampleRate;
  return 0;
}

}  // namespace

int MP4FindChannelByName(const char* pszName) { return FindUsedChannel(pszName); }

u32 MP4RecordingTag(const char* pszName) {
  const char* from = pszName;
  size_t len = std::strlen(pszName);
  for (const char* c = pszName; *c != '\0'; ++c) {
    size_t digits = 0;
    while (c[digits] >= '0' && c[digits] <= '9') ++digits;
    if (digits >= 14) {
      from = c;
      len = 14;
      break;
    }
    c += digits == 0 ? 0 : digits - 1;
  }
  u32 h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < len; ++i) h = (h ^ (u8)from[i]) * 16777619u;
  return h;
}

std::mutex& MP4_ChannelLock(u32 ulIndex) { return s_chanLocks[ulIndex]; }

u32 MP4_EncInit(u32 ulChannels, u32 ulMemMultiple, u32 ulAudioSelect) {
  FreeChannels();
  if (ulChannels == 0 || ulMemMultiple == 0) {
    return MP4_E_NO_MEMORY;
  }
  H264_SetMemMultiple(ulMemMultiple);
  m_ulAudioSampleRate = (ulAudioSelect == 2) ? 16000 : 8000;
  m_astPacketList = static_cast<MP4_S_PACKET_INFO*>(std::calloc(ulChannels, sizeof(MP4_S_PACKET_INFO)));
  if (m_astPacketList == nullptr) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return MP4_E_NO_MEMORY;
  }
  m_ulMp4PacketChannel = ulChannels;
  s_chanLocks.reset(new std::mutex[ulChannels]);
  const size_t bufSize = (size_t)H264_GetRingSize() + MP4_HEADER_AREA;
  for (u32 i = 0; i < ulChannels; ++i) {
    MP4_S_PACKET_INFO* p = &m_astPacketList[i];
    p->stRing.pucBuf = static_cast<u8*>(std::malloc(bufSize));
    p->stScratch.pucBuf = static_cast<u8*>(std::malloc(MP4_SCRATCH_SIZE));
    if (p->stRing.pucBuf == nullptr || p->stScratch.pucBuf == nullptr) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
      FreeChannels();
      return MP4_E_NO_MEMORY;
    }
    std::memset(p->stRing.pucBuf, 0, MP4_HEADER_AREA);
    MP4_TRACE(TRACE_LEVEL_DEBUG, "data buf=0x%lx, i = %d\n", (unsigned long)(UPTR)p->stRing.pucBuf, (int)i);
    p->stHeader.pucBuf = p->stRing.pucBuf;
    p->stHeader.ulSize = MP4_HEADER_AREA;
    p->stScratch.ulSize = MP4_SCRATCH_SIZE;
    p->ulFrameRate = 30;
  }
  m_ulAudioSampleLen = 1024;
  m_ulWriteErrCount = 0;
  BuildHeaderImages();
  H264_FlushInit();
  return 0;
}

namespace {

// Stores a recording-side callback; a null one is refused. The writer
// task registers its wake-up while the record tasks may already call it.
template <typename Fn>
i32 RegisterCallback(Fn pfn, Fn* slot, const char* caller, int line) {
  if (pfn == nullptr) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]addr is null!!\n", caller, line);
    return -1;
  }
  __atomic_store_n(slot, pfn, __ATOMIC_RELEASE);
  return 0;
}

}  // namespace

i32 MP4_RegFileOpen(MP4_PFN_FILE_OPEN pfn) {
  return RegisterCallback(pfn, &m_pFileOpenFunc, __FUNCTION__, __LINE__);
}

i32 MP4_RegFileResetOpen(MP4_PFN_FILE_RESET_OPEN pfn) {
  return RegisterCallback(pfn, &m_pFileResetOpenFunc, __FUNCTION__, __LINE__);
}

i32 MP4_RegFileClose(MP4_PFN_FILE_CLOSE pfn) {
  return RegisterCallback(pfn, &m_pFileCloseFunc, __FUNCTION__, __LINE__);
}

i32 MP4_RegTranBackupFileName(MP4_PFN_TRAN_BACKUP_NAME pfn) {
  return RegisterCallback(pfn, &m_pBackupFileNameTranFunc, __FUNCTION__, __LINE__);
}

i32 MP4_RegInsertDbByName(MP4_PFN_INSERT_DB_BY_NAME pfn) {
  return RegisterCallback(pfn, &m_pInsertBackupFile2DbNodeByName, __FUNCTION__, __LINE__);
}

i32 MP4_RegWriterWake(MP4_PFN_WRITER_WAKE pfn) {
  return RegisterCallback(pfn, &s_pfnWriterWake, __FUNCTION__, __LINE__);
}

void MP4_SetFrmRateType(u32 enType) {
  m_enFrmRateType = enType;
  if (m_astPacketList != nullptr) {
    BuildHeaderImages();
  }
}

void MP4_SetAudioSampleLen(u32 ulLen) {
  if (ulLen != 0) {
    m_ulAudioSampleLen = ulLen;
  }
}

i32 MP4_WriteFile(const MP4_S_FRAME_INFO* pstFrame, const char* pszName) {
  if (pstFrame == nullptr || pszName == nullptr || pstFrame->pucData == nullptr) {
    return MP4_E_NULL_PARAM;
  }
  if (m_astPacketList == nullptr) {
    return MP4_E_NO_FREE_CHANNEL;
  }
  int idx;
  {
    std::lock_guard<std::mutex> lock(s_lookupLock);
    idx = FindUsedChannel(pszName);
    if (idx < 0) {
      idx = MP4FindFreeWriteIndex();
      if (idx < 0) {
        for (u32 i = 0; i < m_ulMp4PacketChannel; ++i) {
          if (m_astPacketList[i].ulPacketState == MP4_PACKET_BACKUP) {
            return MP4_E_BACKUP_BUSY;
          }
        }
        return MP4_E_NO_FREE_CHANNEL;
      }
      ResetChannel(&m_astPacketList[idx], pszName);
      m_astPacketList[idx].ulPacketState = MP4_PACKET_WRITING;
    }
  }
  MP4_S_PACKET_INFO* p = &m_astPacketList[idx];
  p->ulParseSize = pstFrame->ulSize;
  if (pstFrame->bVideo && pstFrame->ulFrameRate != 0 && pstFrame->ulFrameRate != p->ulFrameRate) {
    std::lock_guard<std::mutex> lock(MP4_FlushLock());  // the header update reads it
    p->ulFrameRate = pstFrame->ulFrameRate;
  }
  const u32 err = p->enWriteErrFlag;
  if (err != MP4_ERR_NONE) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] WriteErrFlag is %d!\n", __FUNCTION__, (int)err);
    return err == MP4_ERR_CARD_WRITE ? MP4_E_WRITE_ERR : err == MP4_ERR_STALLED ? MP4_E_INTAKE_STALLED : -1;
  }
  u32 pending = 0;
  i32 space = MP4CheckBufferSpace(p, (u32)idx, pstFrame->ulSize, &pending);
  if (space == MP4_E_WRITE_BUF_FULL) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s %d] ulIndex=%d file=%s len=%d size=%d errFlag=MP4_E_WRITE_BUF_FULL!\n",
              __FUNCTION__, __LINE__, idx, p->szFileName, (int)pending, (int)pstFrame->ulSize);
    MP4CheckNeedEmergeClose();
    return MP4_E_WRITE_BUF_FULL;
  }
  if (space == MP4_E_DISK_DISABLE) {
    return MP4_E_DISK_DISABLE;
  }
  if (space == MP4_E_BUF_ALMOST_FULL) {
    MP4CheckNeedEmergeClose();
  }
  u32 firstEntry = 0;
  if (!p->bHeaderWritten) {
    if (!pstFrame->bVideo) {
      ReleaseChannel(p);
      return MP4_E_WRITE_HEADER;
    }
    const i32 ret = MP4WriteFileHeader(p, pstFrame);
    if (ret != 0) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] %s error, ret(%d) WRITE_HEADER!\n", __FUNCTION__, p->szFileName, ret);
      ResetParse(p);
      ReleaseChannel(p);
      return MP4_E_WRITE_HEADER;
    }
    p->bHeaderWritten = 1;
    firstEntry = 2;  // entries 0 and 1 hold SPS and PPS
  }
  const i32 ret = pstFrame->bVideo ? MP4WriteVideoFrame(p, pstFrame, firstEntry) : MP4WriteAudioFrame(p, pstFrame);
  if (ret != 0) {
    return MP4_E_PARSE_FRAME;
  }
  u32 after = 0;
  space = MP4CheckBufferSpace(p, (u32)idx, 0, &after);
  // The writer task waits while its rings hold less than a block: wake it
  // whenever one does (it may have looked just before this frame came in;
  // a wake-up while it writes costs it one more look).
  if (after >= MP4_FLUSH_BLOCK) {
    MP4WakeWriter();
  }
  return space;
}

i32 MP4_WriteFinish(const char* pszName, u32 bFinal) {
  if (pszName == nullptr) {
    return MP4_E_NULL_PARAM;
  }
  if (m_astPacketList == nullptr) {
    return MP4_E_NO_FREE_CHANNEL;
  }
  const int idx = FindUsedChannel(pszName);
  if (idx < 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] szFileName(%s) no exist!\n", __FUNCTION__, pszName);
    return MP4_E_NO_FREE_CHANNEL;
  }
  MP4_S_PACKET_INFO* p = &m_astPacketList[idx];
  if (p->enWriteErrFlag != MP4_ERR_NONE) {
    MP4NormalClose((u32)idx);
    return 0;
  }
  const u32 state = p->ulPacketState;
  if (!bFinal && (state == MP4_PACKET_WRITING || state == MP4_PACKET_BACKUP)) {
    p->ulPacketState = MP4_PACKET_FINISH;
  } else if (bFinal && (state == MP4_PACKET_WRITING || state == MP4_PACKET_BACKUP || state == MP4_PACKET_FINISH)) {
    p->ulPacketState = MP4_PACKET_FINISH_NOW;
  }
  MP4WakeWriter();
  return 0;
}

u32 MP4_ReadEncHeader(const char* pszName, u8* pucBuf, u32 ulSize) {
  if (pszName == nullptr || pucBuf == nullptr || m_astPacketList == nullptr) {
    return 1;
  }
  // The record task publishes frames and the writer task flushes under this
  // lock: the copy sees one consistent state of the tables and the ring.
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  for (u32 i = 0; i < m_ulMp4PacketChannel; ++i) {
    MP4_S_PACKET_INFO* p = &m_astPacketList[i];
    if (p->szFileName[0] == '\0' || p->ulPacketState == MP4_PACKET_FREE ||
        std::strstr(pszName, p->szFileName) == nullptr) {
      continue;
    }
    const u32 n = ulSize < p->stHeader.ulUsed ? ulSize : p->stHeader.ulUsed;
    std::memcpy(pucBuf, p->stHeader.pucBuf, n);
    MP4_S_BUF copy = {pucBuf, n, n};
    // A reader reads the payload from the file: describe what is there.
    MP4UpdateFileHeader(p, &copy, MP4FlushedEnd(p));
    return 0;
  }
  return 1;
}

u32 MP4_IsFileOpen(const char* pszName) {
  if (pszName == nullptr || m_astPacketList == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(MP4_FlushLock());  // names change under it
  return FindUsedChannel(pszName) >= 0 ? 1 : 0;
}

u32 MP4_IsBufAlmostFull(const char* pszName, u32 ulReserve) {
  if (pszName == nullptr || m_astPacketList == nullptr) {
    return 0;
  }
  const int idx = FindUsedChannel(pszName);
  if (idx < 0) {
    return 0;
  }
  u32 pending;
  {
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    pending = m_astPacketList[idx].stRing.d_buflen;
  }
  const u32 R = H264_GetRingSize();
  return R > ulReserve && pending >= R - ulReserve ? 1 : 0;
}

u32 MP4_GetWriteErrCount() { return m_ulWriteErrCount; }

void MP4_ClearWriteErrCount() { m_ulWriteErrCount = 0; }

u64 MP4_GetAllWriteLen() { return __atomic_load_n(&m_ullAllWriteLen, __ATOMIC_ACQUIRE); }
