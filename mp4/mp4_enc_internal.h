// The MP4 writer's records and the functions its files share: the packet
// channel, the box table of the header image and the header update. Used by
// the writer's own files and by the backup and reader code of the same
// folder; other modules use mp4_enc.h.
#pragma once

#include <mutex>

#include "mp4/mp4_bytes.h"
#include "mp4/mp4_enc.h"
#include "mp4/mp4_ring.h"
#include "runtime/bsp_word.h"

// ulPacketState
enum : u32 {
  MP4_PACKET_FREE = 0,
  MP4_PACKET_WRITING = 1,
  MP4_PACKET_BACKUP = 2,
  MP4_PACKET_FINISH = 3,        // flush the rest, then close
  MP4_PACKET_FINISH_NOW = 4,    // close without flushing the rest
};

// The longest a frame may last in the file, in frame periods; a longer gap
// between two frames' times is a step of the clock, not a drop.
const u32 MP4_MAX_GAP_SECONDS = 10;

// enDiskState
enum : u32 {
  MP4_DISK_OK = 0,
  MP4_DISK_CLOSE = 1,
  MP4_DISK_GONE = 2,
  MP4_DISK_PAUSE = 3,
};

// enWriteErrFlag
enum : u32 {
  MP4_ERR_NONE = 0,
  MP4_ERR_CARD_WRITE = 1,
  MP4_ERR_STALLED = 2,
  MP4_ERR_BUF_FULL = 3,
};

// Every sample in mdat is followed by the writer's own record of it, which
// no table refers to (mdat may hold such bytes; readers go by the tables):
// 0xFF, the kind, two zero bytes, then big-endian the sample's size, the
// recording's tag and the sample's time. Samples reach the card in file
// order, so a record on the card vouches for the whole sample before it: a
// file cut off by a power loss is repaired from its records (mp4_repair.cpp)
// up to the last one that reached the card, and the tag, taken from the
// recording's name, keeps a reused file's older recording from passing for
// this one. A NAL length never starts with 0xFF, so a record is told from
// the next video sample by its first byte.
enum : u32 {
  MP4_SAMPLE_REC_LEN = 16,
  MP4_SAMPLE_REC_MARK = 0xFF,
};
enum : u8 {
  MP4_REC_VIDEO = 'V',
  MP4_REC_KEY = 'K',    // a video sample that is a key frame
  MP4_REC_AUDIO = 'A',
};

// The tag of a recording by its file name: the first 14-digit time in the
// name (a backup of the recording keeps it under its own name), or the whole
// name without one.
u32 MP4RecordingTag(const char* pszName);

// Boxes of the header image that are patched later.
enum MP4_E_BOX : u32 {
  MP4_BOX_FTYP, MP4_BOX_MOOV, MP4_BOX_MVHD,
  MP4_BOX_V_TRAK, MP4_BOX_V_TKHD, MP4_BOX_V_MDIA, MP4_BOX_V_MDHD, MP4_BOX_V_MINF,
  MP4_BOX_V_STBL, MP4_BOX_V_STSD, MP4_BOX_V_STTS, MP4_BOX_V_STSC, MP4_BOX_V_STSZ,
  MP4_BOX_V_STCO, MP4_BOX_V_STSS, MP4_BOX_V_AVC1, MP4_BOX_V_AVCC,
  MP4_BOX_A_TRAK, MP4_BOX_A_TKHD, MP4_BOX_A_MDIA, MP4_BOX_A_MDHD, MP4_BOX_A_MINF,
  MP4_BOX_A_STBL, MP4_BOX_A_STSD, MP4_BOX_A_STTS, MP4_BOX_A_STSC, MP4_BOX_A_STSZ,
  MP4_BOX_A_STCO, MP4_BOX_A_MP4A,
  MP4_BOX_MDAT,
  MP4_BOX_NUM
};

typedef struct {
  u32 ulOffset;  // in the header image (= in the file)
  u32 ulSize;
} MP4_S_BOX;

// One NAL unit of the frame being written.
typedef struct {
  const u8* pucNal;  // first byte of its start code
  u32 ulLen;         // length including the start code
  u32 ulType;        // low 5 bits of the NAL header
  u32 ulStartLen;    // start-code length (4, or 3 for 00 00 01)
} MP4_S_NAL;

// One packet channel.
typedef struct {
  // Read and set by the record task, the writer task and card events: one
  // atomic access each.
  BSP_Word<u32> bBackup;
  BSP_Word<u32> ulPacketState;
  BSP_Word<u32> enDiskState;
  BSP_Word<u32> enWriteErrFlag;
  u32 ulWriteFailNum;
  u32 bHeaderWritten;
  u32 bWriting;
  FILE* fp;
  char szFileName[MP4_FILE_NAME_LEN];
  // frame parse state
  u32 ulPosCur;
  u32 ulNalStart;
  u32 bFindFirstNal;
  u32 ulParseSize;
  u64 ullVideoTotal;
  u64 ullVideoTotalSeen;
  u64 ullRefreshMark;
  u32 ulVideoDuration;  // ms
  u32 ulAudioDuration;  // ms
  u32 ulFrameRate;
  u32 ulBackupLimit;
  u32 ulBackupWritten;
  MP4_S_RING stRing;
  u32 ulVideoFrames;
  u32 ulKeyFrames;
  u32 ulMinVideoFrameInBuf;
  u32 ulBackupFirstVideo;
  u32 ulWidth;
  u32 ulHeight;
  MP4_S_NAL astNal[MP4_NAL_TABLE];
  // video tables
  u32 aulVideoSize[MP4_MAX_VIDEO_FRAMES];
  // Frame periods each frame lasts (1 until the next frame's time is known).
  u16 ausVideoDur[MP4_MAX_VIDEO_FRAMES];
  u64 ullFirstVideoUs;  // time of frame 0 less any clock step (0: no times)
  u32 ulLastSlot;       // the latest frame's start, in frame periods
  u32 aulVideoRingPos[MP4_MAX_VIDEO_FRAMES];
  u32 aulKeyFrame[MP4_MAX_KEY_FRAMES];  // 0-based frame numbers
  u32 ulSpsLen;
  u8 aucSps[MP4_MAX_PARAM_SET];
  u32 ulPpsLen;
  u8 aucPps[MP4_MAX_PARAM_SET];
  u32 ulVideoChunks;
  u32 aulVideoChunk[MP4_MAX_VIDEO_FRAMES];
  // audio tables
  u32 ulAudioFrames;
  u32 ulMinAudioFrameInBuf;
  u32 ulBackupFirstAudio;
  u32 aulAudioSize[MP4_MAX_AUDIO_FRAMES];
  u32 aulAudioRingPos[MP4_MAX_AUDIO_FRAMES];
  u32 ulAudioChunks;
  u32 aulAudioChunk[MP4_MAX_AUDIO_FRAMES];
  u32 ulMdatSize;
  MP4_S_BOX astBox[MP4_BOX_NUM];
  MP4_S_BUF stHeader;   // the header image: the front of the ring buffer
  MP4_S_BUF stScratch;  // table bytes of one update
  u32 ulStallPassNum;   // writer-task passes without video growth
  u32 ulRecordTag;      // MP4RecordingTag of the file's name
} MP4_S_PACKET_INFO;

// Module state shared by the writer's files.
extern MP4_S_PACKET_INFO* m_astPacketList;
extern u32 m_ulMp4PacketChannel;
extern u32 m_ulAudioSampleRate;
extern u32 m_ulAudioSampleLen;
extern u32 m_enFrmRateType;
extern u32 m_ulWriteErrCount;
extern u64 m_ullAllWriteLen;
extern MP4_PFN_FILE_OPEN m_pFileOpenFunc;
extern MP4_PFN_FILE_RESET_OPEN m_pFileResetOpenFunc;
extern MP4_PFN_FILE_CLOSE m_pFileCloseFunc;
extern MP4_PFN_TRAN_BACKUP_NAME m_pBackupFileNameTranFunc;
extern MP4_PFN_INSERT_DB_BY_NAME m_pInsertBackupFile2DbNodeByName;

// Wakes the writer task through its registered callback (none: nothing).
void MP4WakeWriter();

// The flush lock (m_stFlushSem) guarding every ring's shared fields and the
// file position of the channels' streams.
std::mutex& MP4_FlushLock();
// The per-channel lock under which a channel is closed and freed once.
std::mutex& MP4_ChannelLock(u32 ulIndex);

// Builds the header image (ftyp, moov, mdat head) into the channel's image
// and fills its box table. Returns the bytes used.
u32 MP4InitFileHeader(MP4_S_PACKET_INFO* pstPacket);

// Writes the current tables, durations and mdat size. pstImage null: into
// the channel's file at the box offsets (the file position is kept); else
// into that image copy. Only frames whose bytes end at or before file offset
// ulLimit are described (UINT32_MAX: all frames); *pulMdatEnd (if given)
// receives the file offset where the described mdat ends. 0, or -1 on a
// missing stream or a failed write. The caller holds the flush lock, under
// which the record task publishes frames and the writer task flushes.
i32 MP4UpdateFileHeader(MP4_S_PACKET_INFO* pstPacket, MP4_S_BUF* pstImage, u32 ulLimit,
                        u32* pulMdatEnd = nullptr);

// The file offset up to which the channel's bytes have reached the file.
u32 MP4FlushedEnd(const MP4_S_PACKET_INFO* pstPacket);

// Ends a file's data at ulDataEnd (where mdat ends): a `free` box covers
// the rest of the pre-allocated file, at least 16 bytes, so that the length
// trailer the close callback writes into the file's last 8 bytes sits inside
// a box; the stream is left at ulDataEnd, the data length the close callback
// records. 0, or -1 when the card takes no write.
i32 MP4EndFileData(FILE* fp, u32 ulDataEnd);

// The index of the busy channel writing that file name, or -1.
int MP4FindChannelByName(const char* pszName);

// Closes the backup file of a channel (bBackup 1): its header rewritten to
// describe only the backup's own frames, then the close callback. The
// caller holds the channel lock.
void MP4BackupFileClose(MP4_S_PACKET_INFO* pstPacket);

// Closes a channel whose state is finishing or whose error flag is set
// (writer task side; see MP4_CloseFileByIndex).
u32 MP4NormalClose(u32 ulIndex);
