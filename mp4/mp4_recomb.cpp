// The time-range recombiner: one virtual MP4 over the wanted spans of
// several recordings, its compact header built in memory and its payload
// read straight from the sources.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "mp4/mp4_bytes.h"
#include "mp4/mp4_dec_internal.h"
#include "mp4/mp4_enc.h"
#include "mp4/mp4_entry.h"
#include "mp4/mp4_trace.h"
#include "runtime/bsp_file.h"

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> File;

struct RecombTask {
  bool bInUse = false;
  std::vector<File> streams;  // per source, opened on first read
};

struct RecombCtrl {
  u32 ulUseNum = 0;
  u32 ulLastReadTime = 0;
  std::string strName;
  std::vector<MP4_S_FILE_SPAN> list;  // the list the recombination was built from
  u32 bAudio = 0;
  std::vector<MP4_S_RECOMB_SRC> src;  // contributing sources, in order
  std::vector<u8> head;               // the new header
  u32 ulHeadSize = 0;
  u32 ulTotalLen = 0;
  RecombTask task[MP4_RECOMB_TASKS];
};

RecombCtrl m_astMp4RecombCtrl;
// Start and stop take it exclusively; reads share it (each task has its own
// streams, the tables are read-only once built).
std::shared_mutex m_stRecombSem;

// Output tables of the selection.
struct OutTables {
  std::vector<u32> vSize, vOffset, vDelta, key;
  std::vector<u32> aSize, aOffset;
  u64 payload = 0;
};

bool SameList(const RecombCtrl& c, const char* name, const MP4_FILE_LIST& list) {
  if (c.strName != name || c.list.size() != list.size()) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (std::strncmp(c.list[i].szPath, list[i].szPath, sizeof list[i].szPath) != 0 ||
        c.list[i].ulStartMs != list[i].ulStartMs || c.list[i].ulEndMs != list[i].ulEndMs) {
      return false;
    }
  }
  return true;
}

// Opens and parses the sources of the list in order; the list ends at the
// first that cannot be used or whose picture size differs from the first.
void MP4RecombOpenFiles(RecombCtrl& c, const MP4_FILE_LIST& list) {
  for (const MP4_S_FILE_SPAN& e : list) {
    if (c.src.size() == MP4_RECOMB_SOURCES) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s] get free index failed!\n", __FUNCTION__);
      return;
    }
    MP4_S_RECOMB_SRC s{};
    s.strPath.assign(e.szPath, strnlen(e.szPath, sizeof e.szPath));
    s.ulSpanStart = e.ulStartMs;
    s.ulSpanEnd = e.ulEndMs;
    File f(BSP_FopenRegular(s.strPath, "rb"));
    if (!f) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s]open file %s fail!!\n", __FUNCTION__, s.strPath.c_str());
      return;
    }
    std::fseek(f.get(), 0, SEEK_END);
    const long size = std::ftell(f.get());
    if (size < (long)MP4_RECOMB_MIN_FILE || size > (long)UINT32_MAX) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s]file %s size = %ld error!!\n", __FUNCTION__, s.strPath.c_str(), size);
      return;
    }
    s.ulFileSize = (u32)size;
    if (MP4ReadFileHead(&s, f.get()) != 0) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s]read file %s error!!\n", __FUNCTION__, s.strPath.c_str());
      return;
    }
    if (!c.src.empty() && (s.ulWidth != c.src[0].ulWidth || s.ulHeight != c.src[0].ulHeight)) {
      MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d]ulIndex=%zu, width=%u, height=%u\n", __FUNCTION__, __LINE__,
                c.src.size(), s.ulWidth, s.ulHeight);
      return;
    }
    c.src.push_back(std::move(s));
  }
}

// Selects the frames of one source's span into the output tables; false
// when the source contributes nothing.
bool SelectSource(MP4_S_RECOMB_SRC& s, u32 bAudio, OutTables& o) {
  const MP4_S_FRAME_INDEX& x = s.stIdx;
  const u32 start = MP4FindVideoStartFrameNoByTime(x, s.ulSpanStart);
  u32 stop = MP4FindVideoStopFrameNoByTime(x, s.ulSpanEnd);
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d]video--->start=%u, end=%u, starttime(%u), endtime(%u)\n", __FUNCTION__,
            __LINE__, start, stop, s.ulSpanStart, s.ulSpanEnd);
  // The output tables hold 12000 frames: a source that would overflow them
  // is cut, so that its byte range holds only described frames.
  const u32 room = MP4_DEC_MAX_VIDEO_FRAMES - (u32)o.vSize.size();
  if (stop >= start && stop - start + 1 > room) stop = start + room - 1;
  if (x.ulVideoFrames == 0 || stop <= start || stop - start + 1 < MP4_RECOMB_MIN_FRAMES) {
    MP4_TRACE(TRACE_LEVEL_DEBUG, "video----> ulEndFrameNo(%u) < ulStartFrameNo(%u)\r\n", stop, start);
    return false;
  }
  s.ulSelStart = s.aulVideoOffset[start];
  s.ulSelEnd = s.aulVideoOffset[stop] + s.aulVideoSize[stop];
  if (s.ulSelEnd <= s.ulSelStart) return false;

  u32 aFirst = MP4_NO_AUDIO_FRAME, aLast = MP4_NO_AUDIO_FRAME;
  if (bAudio) {
    aFirst = MP4FindAudioFrameNoByOffset(x, s.ulSelStart, 1);
    aLast = MP4FindAudioFrameNoByOffset(x, s.aulVideoOffset[stop], 0);
    if (aFirst < MP4_NO_AUDIO && aLast < MP4_NO_AUDIO && aFirst <= aLast) {
      aLast = std::min(aLast, aFirst + (MP4_MAX_AUDIO_FRAMES - (u32)o.aSize.size()) - 1);
      MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d]audio--->start=%u, end=%u\n", __FUNCTION__, __LINE__, aFirst, aLast);
      if (aFirst <= aLast) {
        s.ulSelEnd = std::max(s.ulSelEnd, x.aulAudioOffset[aLast] + s.aulAudioSize[aLast]);
      }
    } else {
      MP4_TRACE(TRACE_LEVEL_DEBUG, "audio---> ulEndFrameNo(%u) < ulStartFrameNo(%u)\r\n", aLast, aFirst);
      aFirst = MP4_NO_AUDIO_FRAME;
    }
  }
  // Offsets in the virtual payload (the header size is added at the end).
  const u64 shift = o.payload - s.ulSelStart;
  const u32 before = (u32)o.vSize.size();
  for (u32 k : x.aulKey) {
    if (k - 1 >= start && k - 1 <= stop && o.key.size() < MP4_MAX_KEY_FRAMES) o.key.push_back(k - start + before);
  }
  for (u32 i = start; i <= stop; ++i) {
    o.vSize.push_back(s.aulVideoSize[i]);
    o.vDelta.push_back(s.aulVideoDelta[i]);
    o.vOffset.push_back((u32)(s.aulVideoOffset[i] + shift));
  }
  if (aFirst < MP4_NO_AUDIO && aFirst <= aLast) {
    for (u32 i = aFirst; i <= aLast; ++i) {
      o.aSize.push_back(s.aulAudioSize[i]);
      o.aOffset.push_back((u32)(x.aulAudioOffset[i] + shift));
    }
  }
  s.ulVirtStart = (u32)o.payload;  // relative to the payload until the header size is known
  o.payload += s.ulSelEnd - s.ulSelStart;
  return true;
}

struct Out {
  std::vector<u8>& b;
  u32 pos;
  void Be32(u32 v) {
    MP4_StoreBE32(b.data() + pos, v);
    pos += 4;
  }
  void Type(const char* t) {
    std::memcpy(b.data() + pos, t, 4);
    pos += 4;
  }
  void SetBe32(u32 off, u32 v) { MP4_StoreBE32(b.data() + off, v); }
  // stsc with one entry {1, 1, 1}, then stsz and stco of the tables.
  void Tables(const std::vector<u32>& sizes, const std::vector<u32>& offsets) {
    Be32(28), Type("stsc"), Be32(0), Be32(1), Be32(1), Be32(1), Be32(1);
    Be32(20 + 4 * (u32)sizes.size()), Type("stsz"), Be32(0), Be32(0), Be32((u32)sizes.size());
    for (u32 v : sizes) Be32(v);
    Be32(16 + 4 * (u32)offsets.size()), Type("stco"), Be32(0), Be32((u32)offsets.size());
    for (u32 v : offsets) Be32(v);
  }
};

constexpr u32 kMovieScale = 600;  // the time scale of mvhd and tkhd

// The compact header of the selected frames, in the first source's layout.
bool MP4RecomFileNewHead(RecombCtrl& c, OutTables& o) {
  const MP4_S_RECOMB_SRC& s0 = c.src[0];
  const u32 rate = s0.stIdx.ulFrameRate;
  const u32 vFrames = (u32)o.vSize.size();
  const u32 aFrames = (u32)o.aSize.size();
  // The frames keep their durations: runs of equal ones for the stts.
  std::vector<u32> runs;
  u64 mediaTicks = 0;
  for (u32 d : o.vDelta) {
    if (runs.empty() || runs.back() != d) runs.insert(runs.end(), {0, d});
    ++runs[runs.size() - 2];
    mediaTicks += d;
  }
  // Track durations in the movie's time scale, from the samples themselves
  // (whole milliseconds first would leave them a tick short of the tables).
  const u64 videoTicks = (mediaTicks * kMovieScale + 500ull * rate) / (1000ull * rate);
  const u64 audioTicks = ((u64)aFrames * s0.ulAudioDelta * kMovieScale + s0.ulAudioRate / 2) / s0.ulAudioRate;
  // The sound trak is copied up to the end of its stts, then rebuilt.
  const u32 sttsEnd = MP4_OFF_A_STTS + MP4_LoadBE32(s0.aucHead.data() + s0.ulAudioTrak + MP4_OFF_A_STTS);
  const bool audio = c.bAudio && aFrames > 0;
  const u64 need = MP4_OFF_V_STTS + 16 + 4ull * runs.size() + 16 + 4ull * o.key.size() + 28 + 20 + 16 + 8ull * vFrames +
                   (audio ? sttsEnd + 28 + 20 + 16 + 8ull * aFrames : 0) + 8;
  if (o.payload + 8 > UINT32_MAX || need > MP4_HEADER_AREA || (u64)s0.ulAudioTrak + sttsEnd > s0.aucHead.size()) {
    return false;
  }
  c.head.assign(need, 0);
  std::memcpy(c.head.data(), s0.aucHead.data(), MP4_OFF_V_STTS);
  Out w{c.head, MP4_OFF_V_STTS};
  w.SetBe32(MP4_OFF_MVHD_DURATION, (u32)(audio ? std::max(videoTicks, audioTicks) : videoTicks));
  w.SetBe32(MP4_OFF_V_TKHD_DURATION, (u32)videoTicks);
  w.SetBe32(MP4_OFF_V_MDHD_DURATION, (u32)mediaTicks);
  w.Be32(16 + 4 * (u32)runs.size()), w.Type("stts"), w.Be32(0), w.Be32((u32)runs.size() / 2);
  for (u32 v : runs) w.Be32(v);
  w.Be32(16 + 4 * (u32)o.key.size()), w.Type("stss"), w.Be32(0), w.Be32((u32)o.key.size());
  for (u32 k : o.key) w.Be32(k);
  const u32 firstVideoChunk = w.pos + 28 + 20 + 4 * vFrames + 16;
  w.Tables(o.vSize, o.vOffset);
  w.SetBe32(MP4_OFF_V_TRAK, w.pos - MP4_OFF_V_TRAK);
  w.SetBe32(MP4_OFF_V_MDIA, w.pos - MP4_OFF_V_MDIA);
  w.SetBe32(MP4_OFF_V_MINF, w.pos - MP4_OFF_V_MINF);
  w.SetBe32(MP4_OFF_V_STBL, w.pos - MP4_OFF_V_STBL);
  u32 firstAudioChunk = 0;
  if (audio) {
    const u32 trak = w.pos;
    std::memcpy(c.head.data() + trak, s0.aucHead.data() + s0.ulAudioTrak, sttsEnd);
    w.pos += sttsEnd;
    MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d]ulAudioTagStartPos=%u!\n", __FUNCTION__, __LINE__, trak);
    w.SetBe32(trak + MP4_OFF_A_TKHD_DURATION, (u32)audioTicks);
    w.SetBe32(trak + MP4_OFF_A_MDHD_DURATION, aFrames * s0.ulAudioDelta);
    w.SetBe32(trak + MP4_OFF_A_STTS + 16, aFrames);
    firstAudioChunk = w.pos + 28 + 20 + 4 * aFrames + 16;
    w.Tables(o.aSize, o.aOffset);
    w.SetBe32(trak, w.pos - trak);
    w.SetBe32(trak + MP4_OFF_A_MDIA, w.pos - trak - MP4_OFF_A_MDIA);
    w.SetBe32(trak + MP4_OFF_A_MINF, w.pos - trak - MP4_OFF_A_MINF);
    w.SetBe32(trak + MP4_OFF_A_STBL, w.pos - trak - MP4_OFF_A_STBL);
    MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d]ulAudioTagSize=%u!\n", __FUNCTION__, __LINE__, w.pos - trak);
  }
  w.SetBe32(32, w.pos - 32);  // moov behind the 32-byte ftyp
  w.Be32((u32)o.payload + 8), w.Type("mdat");
  c.ulHeadSize = w.pos;
  c.head.resize(w.pos);
  // Chunk offsets grow by the header size.
  for (u32 i = 0; i < vFrames; ++i) {
    const u32 at = firstVideoChunk + 4 * i;
    w.SetBe32(at, MP4_LoadBE32(c.head.data() + at) + c.ulHeadSize);
  }
  for (u32 i = 0; firstAudioChunk != 0 && i < aFrames; ++i) {
    const u32 at = firstAudioChunk + 4 * i;
    w.SetBe32(at, MP4_LoadBE32(c.head.data() + at) + c.ulHeadSize);
  }
  c.ulTotalLen = c.ulHeadSize + (u32)o.payload;
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d]headsize=%u, totallen=%u!\n", __FUNCTION__, __LINE__, c.ulHeadSize,
            c.ulTotalLen);
  return c.ulTotalLen >= c.ulHeadSize;
}

void CloseTask(RecombTask& t) {
  t.streams.clear();
  t.bInUse = false;
}

// Builds the recombination of the list; false when nothing can be served.
bool MP4RecombBuild(RecombCtrl& c, const MP4_FILE_LIST& list) {
  for (RecombTask& t : c.task) CloseTask(t);
  c.src.clear();
  c.head.clear();
  c.ulHeadSize = c.ulTotalLen = 0;
  MP4RecombOpenFiles(c, list);
  OutTables o;
  std::vector<MP4_S_RECOMB_SRC> used;
  for (MP4_S_RECOMB_SRC& s : c.src) {
    if (SelectSource(s, c.bAudio, o)) used.push_back(std::move(s));
  }
  c.src = std::move(used);
  if (o.payload == 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "get head info fail, m_pstFileListGloble->ulTotalPayLoad = %u!\n", 0u);
    return false;
  }
  if (!MP4RecomFileNewHead(c, o)) return false;
  for (MP4_S_RECOMB_SRC& s : c.src) {
    s.ulVirtStart += c.ulHeadSize;
    s.aucHead.clear();  // the headers are needed only while building
    s.aucHead.shrink_to_fit();
    MP4_TRACE(TRACE_LEVEL_DEBUG, "\r\n[%s][%d]start:%u, end:%u\r\n", __FUNCTION__, __LINE__, s.ulVirtStart,
              s.ulVirtStart + (s.ulSelEnd - s.ulSelStart) - 1);
  }
  return true;
}

// Reads the virtual file for a task from an offset.
i32 MP4RecomFileByOffset(RecombCtrl& c, RecombTask& t, u32 off, u8* buf, u32 size) {
  u32 done = 0;
  if (off < c.ulHeadSize) {
    done = std::min(size, c.ulHeadSize - off);
    std::memcpy(buf, c.head.data() + off, done);
    off += done;
  }
  t.streams.resize(c.src.size());
  while (done < size) {
    size_t i = 0;
    while (i < c.src.size() &&
           !(off >= c.src[i].ulVirtStart && off - c.src[i].ulVirtStart < c.src[i].ulSelEnd - c.src[i].ulSelStart)) {
      ++i;
    }
    if (i == c.src.size()) break;  // past the last range: the file ends here
    const MP4_S_RECOMB_SRC& s = c.src[i];
    if (!t.streams[i]) {
      t.streams[i].reset(BSP_FopenRegular(s.strPath, "rb"));
      if (!t.streams[i]) {
        MP4_TRACE(TRACE_LEVEL_ERROR, "[%s]open file %s fail!!\n", __FUNCTION__, s.strPath.c_str());
        return -1;
      }
    }
    const u32 inRange = off - s.ulVirtStart;
    const u32 n = std::min(size - done, (s.ulSelEnd - s.ulSelStart) - inRange);
    FILE* f = t.streams[i].get();
    if (std::fseek(f, (long)(s.ulSelStart + inRange), SEEK_SET) != 0) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "seek 0 failed\r");
      return -1;
    }
    const size_t got = std::fread(buf + done, 1, n, f);
    if (got != n) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "read file fail, ulReadLen:%u, curoffset:%u\n", n, off);
      return -1;
    }
    done += n;
    off += n;
  }
  return (i32)done;
}

}  // namespace

u32 MP4_DecInit() {
  std::unique_lock<std::shared_mutex> lock(m_stRecombSem);
  for (RecombTask& t : m_astMp4RecombCtrl.task) CloseTask(t);
  m_astMp4RecombCtrl = RecombCtrl();
  return 0;
}

i32 MP4_RecombineStart(const MP4_FILE_LIST* pList, const char* pszName, u32* pulTotalLen, u32* pulTask,
                       u32 bAudio) {
  if (pList == nullptr || pszName == nullptr || pulTotalLen == nullptr || pulTask == nullptr) return -1;
  std::unique_lock<std::shared_mutex> lock(m_stRecombSem);
  RecombCtrl& c = m_astMp4RecombCtrl;
  if (c.ulTotalLen != 0 && SameList(c, pszName, *pList) && c.bAudio == (bAudio ? 1u : 0u)) {
    ++c.ulUseNum;
  } else {
    if (c.ulUseNum != 0) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "\r\n[%s][%d]recomb chan is full, usenum=%u!\r\n", __FUNCTION__, __LINE__,
                c.ulUseNum);
      return -1;
    }
    c.ulUseNum = 1;
    c.bAudio = bAudio ? 1 : 0;
    c.strName.clear();
    c.list.clear();
    if (!MP4RecombBuild(c, *pList)) {
      c.ulUseNum = 0;
      c.ulTotalLen = 0;
      return (i32)MP4_RECOMB_FAIL;
    }
    c.strName.assign(pszName, strnlen(pszName, 63));
    c.list = *pList;
  }
  for (u32 i = 0; i < MP4_RECOMB_TASKS; ++i) {
    if (!c.task[i].bInUse) {
      c.task[i].bInUse = true;
      *pulTotalLen = c.ulTotalLen;
      *pulTask = i;
      return 0;
    }
  }
  --c.ulUseNum;
  return -1;
}

i32 MP4_RecombineFile(const char* pszName, u32 ulOffset, u32 ulTask, u8* pucBuf, u32 ulSize) {
  if (pszName == nullptr || pucBuf == nullptr) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]addr is null!!\n", __FUNCTION__, __LINE__);
    return -1;
  }
  std::shared_lock<std::shared_mutex> lock(m_stRecombSem);
  RecombCtrl& c = m_astMp4RecombCtrl;
  if (ulTask >= MP4_RECOMB_TASKS || !c.task[ulTask].bInUse || c.ulTotalLen == 0 ||
      c.strName.compare(0, std::string::npos, pszName, strnlen(pszName, 63)) != 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]recomb index(%u) is invalid!!\n", __FUNCTION__, __LINE__, ulTask);
    return -1;
  }
  __atomic_store_n(&c.ulLastReadTime, (u32)std::time(nullptr), __ATOMIC_RELAXED);
  return MP4RecomFileByOffset(c, c.task[ulTask], ulOffset, pucBuf, ulSize);
}

i32 MP4_RecombineStop(const char* pszName, u32 ulTask) {
  if (pszName == nullptr) return -1;
  if (ulTask >= MP4_RECOMB_TASKS) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]task index(%u) is invalid!!\n", __FUNCTION__, __LINE__, ulTask);
    return -1;
  }
  std::unique_lock<std::shared_mutex> lock(m_stRecombSem);
  RecombCtrl& c = m_astMp4RecombCtrl;
  if (c.strName.compare(0, std::string::npos, pszName, strnlen(pszName, 63)) != 0 || !c.task[ulTask].bInUse) {
    return -1;
  }
  if (c.ulUseNum > 0) --c.ulUseNum;
  CloseTask(c.task[ulTask]);
  return 0;
}
