// Repair of a recording that a power loss cut off: the writer's header in
// the file describes the frames up to its last refresh (every 20 MiB of
// video), while the frames after it are on the card too. Every sample is
// followed by the writer's record of it (mp4_enc_internal.h), so the frames
// are found again by walking mdat from its start: a video sample is a chain
// of length-prefixed NAL units ending at its record, an audio sample ends at
// the first record of its size within reach. The walk ends at the first
// sample whose record is missing or carries another recording's tag (the
// rest of the card's blocks had not been written, or hold what the reused
// file held before). The header is then rewritten for exactly the frames
// found, and a free box closes the data as at a normal close.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "mp4/mp4_enc_internal.h"
#include "mp4/mp4_entry.h"
#include "mp4/mp4_trace.h"

namespace {

constexpr u32 kWindow = 64 * 1024;       // bytes read at a time
constexpr u32 kMaxAudioSample = 8192;    // an AAC frame is far smaller
constexpr u32 kMaxNalsPerFrame = 256;

// Sequential reads of the file through one window.
class Reader {
 public:
  Reader(FILE* f, u64 size) : f_(f), size_(size), buf_(kWindow) {}
  // len (at most kWindow) bytes at off, or null when they are not all in
  // the file.
  const u8* At(u64 off, u32 len) {
    if (off + len > size_) return nullptr;
    if (off < start_ || off + len > start_ + have_) {
      start_ = off;
      have_ = 0;
      if (fseeko(f_, (off_t)off, SEEK_SET) != 0) return nullptr;
      have_ = (u32)std::fread(buf_.data(), 1, (size_t)std::min<u64>(kWindow, size_ - off), f_);
      if (len > have_) return nullptr;
    }
    return buf_.data() + (off - start_);
  }
  u64 Size() const { return size_; }

 private:
  FILE* f_;
  u64 size_;
  std::vector<u8> buf_;
  u64 start_ = 0;
  u32 have_ = 0;
};

struct Sample {
  u32 ulOffset;
  u32 ulSize;
  u8 ucKind;
  u32 ulSlot;  // video: start in frame periods
};

bool IsRecord(const u8* b, u32 size, u32 tag) {
  return b[0] == MP4_SAMPLE_REC_MARK && b[2] == 0 && b[3] == 0 && MP4_LoadBE32(b + 4) == size &&
         MP4_LoadBE32(b + 8) == tag &&
         (b[1] == MP4_REC_VIDEO || b[1] == MP4_REC_KEY || b[1] == MP4_REC_AUDIO);
}

// A video sample at pos: its length-prefixed units up to a video record.
bool VideoAt(Reader& r, u64 pos, u32 tag, Sample* out) {
  u64 q = pos;
  for (u32 n = 0; n <= kMaxNalsPerFrame; ++n) {
    const u8* b = r.At(q, 4);
    if (b == nullptr) return false;
    if (b[0] == MP4_SAMPLE_REC_MARK) {
      const u8* rec = r.At(q, MP4_SAMPLE_REC_LEN);
      if (q == pos || rec == nullptr || !IsRecord(rec, (u32)(q - pos), tag) || rec[1] == MP4_REC_AUDIO) return false;
      *out = {(u32)pos, (u32)(q - pos), rec[1], MP4_LoadBE32(rec + 12)};
      return true;
    }
    const u32 len = MP4_LoadBE32(b);
    if (len == 0 || q + 4 + len > r.Size()) return false;
    q += 4 + len;
  }
  return false;
}

// An audio sample at pos: the first audio record of its own size behind it.
bool AudioAt(Reader& r, u64 pos, u32 tag, Sample* out) {
  if (pos + 1 + MP4_SAMPLE_REC_LEN > r.Size()) return false;
  const u32 span = (u32)std::min<u64>(kMaxAudioSample, r.Size() - pos - MP4_SAMPLE_REC_LEN);
  const u8* w = r.At(pos, span + MP4_SAMPLE_REC_LEN);
  if (w == nullptr) return false;
  for (const u8* m = w + 1; m <= w + span;) {
    m = static_cast<const u8*>(std::memchr(m, MP4_SAMPLE_REC_MARK, (size_t)(w + span + 1 - m)));
    if (m == nullptr) return false;
    const u32 k = (u32)(m - w);
    if (m[1] == MP4_REC_AUDIO && IsRecord(m, k, tag)) {
      *out = {(u32)pos, k, MP4_REC_AUDIO, 0};
      return true;
    }
    ++m;
  }
  return false;
}

struct Freer {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

i32 MP4_RepairFile(FILE* fp, const char* pszName, u32* pulSeconds) {
  struct stat st;
  if (fp == nullptr || pszName == nullptr || pulSeconds == nullptr || fstat(fileno(fp), &st) != 0) return -1;
  std::unique_ptr<MP4_S_PACKET_INFO, Freer> pkt(static_cast<MP4_S_PACKET_INFO*>(std::calloc(1, sizeof(MP4_S_PACKET_INFO))));
  std::unique_ptr<u8, Freer> image(static_cast<u8*>(std::malloc(MP4_HEADER_AREA)));
  std::unique_ptr<u8, Freer> scratch(static_cast<u8*>(std::malloc(MP4_SCRATCH_SIZE)));
  if (!pkt || !image || !scratch) return -1;
  MP4_S_PACKET_INFO* p = pkt.get();
  p->stHeader = {image.get(), MP4_HEADER_AREA, 0};
  p->stScratch = {scratch.get(), MP4_SCRATCH_SIZE, 0};
  const u32 headLen = MP4InitFileHeader(p);
  Reader r(fp, (u64)st.st_size);

  // The file must carry this writer's header: every box where the image
  // has it, of the same size (mdat's size is the update's).
  std::vector<u8> headBuf(headLen);
  if (std::fseek(fp, 0, SEEK_SET) != 0 || std::fread(headBuf.data(), 1, headLen, fp) != headLen) return -1;
  const u8* head = headBuf.data();
  for (u32 b = 0; b < MP4_BOX_NUM; ++b) {
    const u32 off = p->astBox[b].ulOffset;
    const u32 cmp = b == MP4_BOX_MDAT ? 4 : 0;
    if (std::memcmp(head + off + cmp, image.get() + off + cmp, 8 - cmp) != 0) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] %s: not this writer's layout\n", __FUNCTION__, __LINE__, pszName);
      return -1;
    }
  }
  const u32 timeScale = MP4_LoadBE32(head + p->astBox[MP4_BOX_V_MDHD].ulOffset + 20);
  const u32 audioRate = MP4_LoadBE32(head + p->astBox[MP4_BOX_A_MDHD].ulOffset + 20);
  p->ulFrameRate = timeScale / 1000 != 0 ? timeScale / 1000 : 30;

  const u32 tag = MP4RecordingTag(pszName);
  u64 pos = headLen;
  std::vector<Sample> found;
  u32 video = 0, audio = 0;
  while (video < MP4_MAX_VIDEO_FRAMES && audio < MP4_MAX_AUDIO_FRAMES) {
    Sample s;
    // The bounded look for an audio record first: a video sample's units
    // would send the read far ahead of an audio sample.
    if (!AudioAt(r, pos, tag, &s) && !VideoAt(r, pos, tag, &s)) break;
    // The recording starts with its first key frame.
    if (found.empty() && s.ucKind != MP4_REC_KEY) break;
    found.push_back(s);
    (s.ucKind == MP4_REC_AUDIO ? audio : video) += 1;
    pos = (u64)s.ulOffset + s.ulSize + MP4_SAMPLE_REC_LEN;
  }
  if (video == 0) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d] %s: no frame of this recording\n", __FUNCTION__, __LINE__, pszName);
    return -1;
  }

  for (const Sample& s : found) {
    if (s.ucKind == MP4_REC_AUDIO) {
      p->aulAudioChunk[p->ulAudioFrames] = s.ulOffset;
      p->aulAudioSize[p->ulAudioFrames++] = s.ulSize;
      continue;
    }
    const u32 n = p->ulVideoFrames++;
    if (s.ucKind == MP4_REC_KEY && p->ulKeyFrames < MP4_MAX_KEY_FRAMES) p->aulKeyFrame[p->ulKeyFrames++] = n;
    p->aulVideoChunk[n] = s.ulOffset;
    p->aulVideoSize[n] = s.ulSize;
    // Each frame lasts up to the next one's start, as the writer had it.
    p->ausVideoDur[n] = 1;
    if (n > 0 && s.ulSlot > p->ulLastSlot) p->ausVideoDur[n - 1] = (u16)std::min<u32>(s.ulSlot - p->ulLastSlot, UINT16_MAX);
    p->ulLastSlot = s.ulSlot;
  }
  p->ulVideoChunks = p->ulVideoFrames;
  p->ulAudioChunks = p->ulAudioFrames;
  p->ulAudioDuration = audioRate != 0 ? (u32)((u64)p->ulAudioFrames * 1024 * 1000 / audioRate) : 0;
  p->fp = fp;
  u32 end = 0;
  if (MP4UpdateFileHeader(p, nullptr, UINT32_MAX, &end) != 0 || MP4EndFileData(fp, end) != 0) return -1;
  *pulSeconds = p->ulVideoFrames / p->ulFrameRate;
  MP4_TRACE(TRACE_LEVEL_DEBUG, "[%s][%d] %s: %u video and %u audio frames, data up to %u\n", __FUNCTION__, __LINE__,
            pszName, p->ulVideoFrames, p->ulAudioFrames, end);
  return 0;
}
