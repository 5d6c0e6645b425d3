// The MP4 writer's side of a card that goes away while recording: the disk
// state of a channel, the re-open after a short pause (the tail rewritten
// from a key frame still in the ring), and the backup file that continues a
// recording in backup storage, seeded with the frames still in the ring and
// closed with a header that describes only its own frames.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_trace.h"
#include "platform/plat_card.h"

namespace {

const u32 kBackupFrames = 200;  // frames taken back from the ring

// The frame a backup or a rewrite starts at: the first key frame at or
// after (frames - 200), and never before the oldest video frame whose bytes
// are still in the ring (at high bit rates 200 frames can exceed the ring).
// -1 when there is none. The caller holds the flush lock.
i32 StartFrame(const MP4_S_PACKET_INFO* p) {
  const u32 frames = std::min(p->ulVideoFrames, p->ulVideoChunks);
  if (frames == 0) return -1;
  u32 from = frames < kBackupFrames ? 0 : frames - kBackupFrames;
  from = std::max(from, p->ulMinVideoFrameInBuf);
  const u32 keys = std::min(p->ulKeyFrames, (u32)MP4_MAX_KEY_FRAMES);
  for (u32 i = 0; i < keys; ++i) {
    if (p->aulKeyFrame[i] >= from && p->aulKeyFrame[i] < frames) return (i32)p->aulKeyFrame[i];
  }
  return -1;
}

// Moves the read position back to a frame: everything appended since its
// start is pending again. The caller holds the flush lock.
void RewindTo(MP4_S_PACKET_INFO* p, u32 frame) {
  p->stRing.d_read = p->aulVideoRingPos[frame];
  p->stRing.d_buflen = p->stRing.d_offset - p->aulVideoChunk[frame];
  p->stRing.ulNoChangeNum = 0;
}

// Writes from the rewound read position up to the block grid.
bool FlushFirstPiece(MP4_S_PACKET_INFO* p, u32 frame, u32* written) {
  const bool firstPass = p->aulVideoChunk[frame] < H264_GetRingSize();
  if (H264_FlushToGrid(&p->stRing, firstPass ? 1 : 0, written) != 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s %d] d_read %d ; packLen %d Error\n", __FUNCTION__, __LINE__,
              (int)p->stRing.d_read, (int)p->stRing.d_buflen);
    return false;
  }
  __atomic_add_fetch(&m_ullAllWriteLen, (u64)*written, __ATOMIC_ACQ_REL);
  return true;
}

// Drops the frames before the backup's first ones from the tables and
// rebases the chunk offsets onto the backup file. The caller holds the
// flush lock.
void ShiftToBackup(MP4_S_PACKET_INFO* p) {
  const u32 H = p->stHeader.ulUsed;
  const u32 fv = std::min(p->ulBackupFirstVideo, p->ulVideoChunks);
  const u32 fa = std::min(p->ulBackupFirstAudio, p->ulAudioChunks);
  const u32 base = fv < p->ulVideoChunks ? p->aulVideoChunk[fv] : p->stRing.d_offset;
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s %d] before ulMdatSize : %d \n", __FUNCTION__, __LINE__, (int)p->ulMdatSize);
  const u32 nv = std::min(p->ulVideoFrames, p->ulVideoChunks) - fv;
  for (u32 i = 0; i < nv; ++i) {
    p->aulVideoSize[i] = p->aulVideoSize[fv + i];
    p->ausVideoDur[i] = p->ausVideoDur[fv + i];
    p->aulVideoRingPos[i] = p->aulVideoRingPos[fv + i];
    p->aulVideoChunk[i] = p->aulVideoChunk[fv + i] - base + H;
  }
  u32 keys = 0;
  const u32 oldKeys = std::min(p->ulKeyFrames, (u32)MP4_MAX_KEY_FRAMES);
  for (u32 i = 0; i < oldKeys; ++i) {
    if (p->aulKeyFrame[i] >= fv) p->aulKeyFrame[keys++] = p->aulKeyFrame[i] - fv;
  }
  const u32 na = std::min(p->ulAudioFrames, p->ulAudioChunks) - fa;
  for (u32 i = 0; i < na; ++i) {
    p->aulAudioSize[i] = p->aulAudioSize[fa + i];
    p->aulAudioRingPos[i] = p->aulAudioRingPos[fa + i];
    p->aulAudioChunk[i] = p->aulAudioChunk[fa + i] - base + H;
  }
  p->ulVideoFrames = p->ulVideoChunks = nv;
  p->ulKeyFrames = keys;
  p->ulAudioFrames = p->ulAudioChunks = na;
  const u32 rate = p->ulFrameRate != 0 ? p->ulFrameRate : 30;
  p->ulVideoDuration = (u32)((u64)nv * 1000 / rate);
  p->ulAudioDuration = (u32)((u64)na * 1000 * m_ulAudioSampleLen / m_ulAudioSampleRate);
  // The ring's file offset now counts in the backup file.
  p->stRing.d_offset = p->stRing.d_offset - base + H;
  p->ulMdatSize = p->stRing.d_offset - H;  // samples and their records
  p->ulBackupFirstVideo = p->ulBackupFirstAudio = 0;
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s %d] after ulMdatSize : %d \n", __FUNCTION__, __LINE__, (int)p->ulMdatSize);
}

i32 MP4BackupFileStart(u32 idx, u32 limit) {
  MP4_S_PACKET_INFO* p = &m_astPacketList[idx];
  if (p->bBackup || p->ulPacketState == MP4_PACKET_BACKUP) return 0;
  {
    // The card is gone: its stream is closed without a header update.
    std::lock_guard<std::mutex> card(MP4_CardLock());
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    if (p->fp != nullptr) std::fclose(p->fp);
    p->fp = p->stRing.fp = nullptr;
    p->bHeaderWritten = 1;
    p->ulBackupLimit = limit;
    p->ulBackupWritten = 0;
    p->ulWriteFailNum = 0;
    p->enWriteErrFlag = MP4_ERR_NONE;
    p->ulPacketState = MP4_PACKET_BACKUP;
  }
  // Called with the stream null or under the card and flush locks.
  auto fail = [&]() {
    if (p->fp != nullptr) std::fclose(p->fp);
    p->fp = p->stRing.fp = nullptr;
    p->bBackup = 1;
    p->enWriteErrFlag = MP4_ERR_BUF_FULL;  // the writer task closes it
    return -1;
  };
  FILE* fp = m_pFileOpenFunc != nullptr ? m_pFileOpenFunc(p->szFileName) : nullptr;
  if (fp == nullptr) return fail();
  if (m_pInsertBackupFile2DbNodeByName != nullptr) m_pInsertBackupFile2DbNodeByName(p->szFileName);
  std::lock_guard<std::mutex> card(MP4_CardLock());
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  p->fp = p->stRing.fp = fp;
  const i32 start = StartFrame(p);
  if (start < 0 || std::fseek(fp, (long)p->stHeader.ulUsed, SEEK_SET) != 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s %d] ulIndex %d MP4BackupFileStart Fail \n", __FUNCTION__, __LINE__, (int)idx);
    return fail();
  }
  p->ulBackupFirstVideo = (u32)start;
  // The first sound frame stored behind the first video frame.
  const u32 from = p->aulVideoChunk[start];
  u32 fa = p->ulMinAudioFrameInBuf;
  const u32 na = std::min(p->ulAudioFrames, p->ulAudioChunks);
  while (fa < na && p->aulAudioChunk[fa] < from) ++fa;
  p->ulBackupFirstAudio = fa;
  RewindTo(p, (u32)start);
  return 0;
}

}  // namespace

u32 MP4_GetBackupBufSizeAndFrameNum(const char* pszName, u32* pulBytes, u32* pulFrames) {
  if (pszName == nullptr || pulBytes == nullptr || pulFrames == nullptr || m_astPacketList == nullptr) return 1;
  const int idx = MP4FindChannelByName(pszName);
  if (idx < 0) return 1;
  MP4_S_PACKET_INFO* p = &m_astPacketList[idx];
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  const i32 start = StartFrame(p);
  if (start < 0) return 1;
  *pulFrames = std::min(p->ulVideoFrames, p->ulVideoChunks) - (u32)start;
  // What the backup file holds once seeded: the header and every byte
  // appended since the start frame.
  *pulBytes = p->stHeader.ulUsed + (p->stRing.d_offset - p->aulVideoChunk[start]);
  return 0;
}

i32 MP4_SetBackupFilename(const char* pszName, const char* pszNewName) {
  if (pszName == nullptr || pszNewName == nullptr || m_astPacketList == nullptr) return -1;
  const int idx = MP4FindChannelByName(pszName);
  if (idx < 0) return -1;
  MP4_S_PACKET_INFO* p = &m_astPacketList[idx];
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d] szFileName:%s to szNewFileName = %s!\n", __FUNCTION__, __LINE__,
            p->szFileName, pszNewName);
  std::lock_guard<std::mutex> lock(MP4_FlushLock());
  std::snprintf(p->szFileName, sizeof p->szFileName, "%s", pszNewName);
  return 0;
}

// Opens and seeds the backup file of a channel whose card is gone: 0, or 1
// when that failed (the channel is then marked for closing).
static u32 MP4StartBackup(u32 idx, u32 ulLimit) {
  MP4_S_PACKET_INFO* p = &m_astPacketList[idx];
  if (MP4BackupFileStart(idx, ulLimit) != 0) return 1;
  u32 written = 0;
  if (!FlushFirstPiece(p, p->ulBackupFirstVideo, &written)) {
    p->bBackup = 1;
    p->enWriteErrFlag = MP4_ERR_BUF_FULL;
    return 1;
  }
  p->ulBackupWritten = written;
  p->bWriting = 0;
  p->bBackup = 1;
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s %d] MP4BackupUrgentFile out, ulIndex = %d\n", __FUNCTION__, __LINE__, (int)idx);
  return 0;
}

u32 MP4_StartBackupFile(const char* pszName, u32 ulLimit) {
  if (pszName == nullptr) return MP4_E_NULL_PARAM;
  if (m_astPacketList == nullptr) return MP4_E_NO_FREE_CHANNEL;
  const int idx = MP4FindChannelByName(pszName);
  if (idx < 0) return MP4_E_NO_FREE_CHANNEL;
  std::lock_guard<std::mutex> chanLock(MP4_ChannelLock((u32)idx));
  if (m_astPacketList[idx].enDiskState != MP4_DISK_GONE) return 1;
  const u32 ret = MP4StartBackup((u32)idx, ulLimit);
  MP4WakeWriter();  // started or failed, the writer task drains or closes it
  return ret;
}

// Re-opens the file after a pause and rewrites its tail from a key frame
// still in the ring.
static i32 MP4RestartChannel(u32 idx) {
  MP4_S_PACKET_INFO* p = &m_astPacketList[idx];
  FILE* fp = nullptr;
  {
    std::lock_guard<std::mutex> card(MP4_CardLock());
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    fp = m_pFileResetOpenFunc != nullptr ? m_pFileResetOpenFunc(p->szFileName, p->fp) : nullptr;
    p->fp = p->stRing.fp = fp;
  }
  if (fp == nullptr) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] m_pFileResetOpenFunc %s Fail\n", __FUNCTION__, __LINE__, p->szFileName);
    p->enWriteErrFlag = MP4_ERR_BUF_FULL;
    return -1;
  }
  i32 start;
  {
    std::lock_guard<std::mutex> card(MP4_CardLock());
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    start = StartFrame(p);
    if (start >= 0) {
      RewindTo(p, (u32)start);
      if (std::fseek(fp, (long)p->aulVideoChunk[start], SEEK_SET) != 0) start = -1;
    }
  }
  if (start < 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] ulIndex %d , KeyFrameNum %d Error \n", __FUNCTION__, __LINE__, (int)idx,
              (int)p->ulKeyFrames);
    p->enWriteErrFlag = MP4_ERR_BUF_FULL;
    return -1;
  }
  u32 written = 0;
  if (!FlushFirstPiece(p, (u32)start, &written)) {
    p->enWriteErrFlag = MP4_ERR_BUF_FULL;
    return -1;
  }
  p->ulWriteFailNum = 0;
  p->bWriting = 0;
  p->enWriteErrFlag = MP4_ERR_NONE;
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d] m_pFileResetOpenFunc %s Success\n", __FUNCTION__, __LINE__, p->szFileName);
  return 0;
}

i32 MP4_SetDiskState(const char* pszName, u32 enState) {
  if (pszName == nullptr || m_astPacketList == nullptr) return -1;
  const int idx = MP4FindChannelByName(pszName);
  if (idx < 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] szFileName(%s) no exist!\n", __FUNCTION__, pszName);
    return -1;
  }
  MP4_S_PACKET_INFO* p = &m_astPacketList[idx];
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d] ulIndex:%d enDiskState = %d! , bBackup %d\n", __FUNCTION__, __LINE__, idx,
            (int)enState, (int)p->bBackup);
  std::lock_guard<std::mutex> chanLock(MP4_ChannelLock((u32)idx));
  if (enState == MP4_DISK_OK && p->enDiskState == MP4_DISK_PAUSE && MP4RestartChannel((u32)idx) != 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] MP4ResetOpenFile szFileName(%s) fail !\n", __FUNCTION__, pszName);
    MP4WakeWriter();  // the failed channel is the writer task's to close
    return -1;
  }
  p->enDiskState = enState;
  MP4WakeWriter();
  return 0;
}

void MP4BackupFileClose(MP4_S_PACKET_INFO* p) {
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d] close backup file\n", __FUNCTION__, __LINE__);
  if (p->fp == nullptr) return;
  {
    std::lock_guard<std::mutex> card(MP4_CardLock());
    std::lock_guard<std::mutex> lock(MP4_FlushLock());
    const u32 H = p->stHeader.ulUsed;
    ShiftToBackup(p);
    u32 end = 0;
    if (std::fseek(p->fp, 0, SEEK_SET) != 0 || !PLAT_CardFwrite(p->fp, p->stHeader.pucBuf, H)) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] write file fail, write(%d), read(%d), writelen(%d)\r\n", __FUNCTION__,
                __LINE__, (int)p->stRing.d_write, (int)p->stRing.d_read, (int)H);
    } else if (MP4UpdateFileHeader(p, nullptr, MP4FlushedEnd(p), &end) == 0) {
      MP4EndFileData(p->fp, end);
    }
  }
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d] m_pFileCloseFunc\n", __FUNCTION__, __LINE__);
  if (m_pFileCloseFunc != nullptr) {
    m_pFileCloseFunc(p->szFileName, p->fp);
  } else {
    std::fclose(p->fp);
  }
}
