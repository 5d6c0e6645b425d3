// The MP4 reader: the header of a recorded file parsed at the writer's fixed
// offsets, and the frame choices of a time span.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mp4/mp4_bytes.h"
#include "mp4/mp4_dec_internal.h"
#include "mp4/mp4_enc.h"
#include "mp4/mp4_trace.h"

namespace {

// A bounded view of the header bytes read.
struct Head {
  // A reference, not a copy: the vector must outlive the view, and resizing it changes what Has
  // accepts.
  const std::vector<u8>& b;
  // The sum is taken in 64 bits, so an offset near the 32-bit limit, computed from a damaged box
  // size, fails instead of wrapping to a small one.
  bool Has(u32 off, u32 len) const { return (u64)off + len <= b.size(); }
  u32 Be32(u32 off) const { return Has(off, 4) ? MP4_LoadBE32(b.data() + off) : 0; }
  bool Is(u32 off, const char* type) const { return Has(off, 8) && std::memcmp(b.data() + off + 4, type, 4) == 0; }
};

// Reads count 32-bit values at off into out, when they lie inside the bytes.
bool Table(const Head& h, u32 off, u32 count, std::vector<u32>* out) {
  // Checked before the resize, so a false count cannot cause a large allocation. Callers bound
  // count first, which keeps 4 * count within 32 bits.
  if (!h.Has(off, 4 * count)) return false;
  out->resize(count);
  for (u32 i = 0; i < count; ++i) (*out)[i] = h.Be32(off + 4 * i);
  return true;
}

i32 Fail(const char* what) {
  MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]%s\n", "MP4ReadFileHead", __LINE__, what);
  return -1;
}

// Frames whose bytes lie inside the file, from the first on.
u32 FramesInFile(const std::vector<u32>& offsets, const std::vector<u32>& sizes, u32 n, u32 fileSize) {
  // Stops at the first frame that ends past the file, even if later ones would fit, so the result
  // is a gapless run from frame 0.
  u32 k = 0;
  while (k < n && (u64)offsets[k] + sizes[k] <= fileSize) ++k;
  return k;
}

// Boxes up to stts are checked at fixed offsets. From there on each table's length varies, so each
// next box is found from the size of the one before it.
i32 ParseVideo(const Head& h, MP4_S_RECOMB_SRC* s, u32* stcoEnd) {
  s->ulWidth = h.Be32(MP4_OFF_V_WIDTH);
  s->ulHeight = h.Be32(MP4_OFF_V_HEIGHT);
  // A time scale of 30000 gives 30 frames per second. The fallback below also keeps the division
  // for the start times from dividing by zero.
  s->stIdx.ulFrameRate = h.Be32(MP4_OFF_V_TIMESCALE) / 1000;
  if (s->stIdx.ulFrameRate == 0) s->stIdx.ulFrameRate = 30;
  if (!h.Is(MP4_OFF_V_TRAK, "trak") || !h.Is(MP4_OFF_V_MDIA, "mdia") || !h.Is(MP4_OFF_V_MINF, "minf") ||
      !h.Is(MP4_OFF_V_STBL, "stbl") || !h.Is(MP4_OFF_V_STTS, "stts")) {
    return Fail("stts tag not exist!");
  }
  // The frame durations: runs of {count, delta}, one run in files of the
  // first layout. The writer describes up to its full table sizes.
  const u32 sttsSize = h.Be32(MP4_OFF_V_STTS);
  const u32 runs = h.Be32(MP4_OFF_V_STTS + 12);
  std::vector<u32> stts;
  // 16 bytes precede the runs and each run takes 8, so a box of 24 bytes can hold one run.
  // Dividing the size avoids overflow from a large run count.
  if (sttsSize < 16 || runs > (sttsSize - 16) / 8 || !Table(h, MP4_OFF_V_STTS + 16, 2 * runs, &stts)) {
    return Fail("parse stts tag fail!");
  }
  for (u32 i = 0; i < runs; ++i) {
    // The vector never grows past the maximum, so this subtraction cannot go negative, and a
    // corrupt count is refused before the insert expands it into one entry per frame.
    if (stts[2 * i] > MP4_DEC_MAX_VIDEO_FRAMES - s->aulVideoDelta.size()) return Fail("parse stts tag fail!");
    s->aulVideoDelta.insert(s->aulVideoDelta.end(), stts[2 * i], stts[2 * i + 1]);
  }
  const u32 frames = (u32)s->aulVideoDelta.size();
  const u32 stss = MP4_OFF_V_STTS + sttsSize;
  if (!h.Is(stss, "stss")) return Fail("parse stss tag fail!");
  const u32 keys = h.Be32(stss + 12);
  if (keys > MP4_MAX_KEY_FRAMES || !Table(h, stss + 16, keys, &s->stIdx.aulKey)) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]keyframeNum=%u too large!\n", __FUNCTION__, __LINE__, keys);
    return Fail("parse stss tag fail!");
  }
  // Steps over a fixed 28 bytes between the two boxes; the type test on stsz catches a jump that
  // lands elsewhere.
  const u32 stsz = stss + h.Be32(stss) + 28;
  // Read before the type is tested, which does no harm: Be32 yields 0 out of range, and the count
  // is used only once the tag matches.
  const u32 sizes = h.Be32(stsz + 16);
  if (!h.Is(stsz, "stsz") || sizes > MP4_DEC_MAX_VIDEO_FRAMES || !Table(h, stsz + 20, sizes, &s->aulVideoSize)) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]ulFrameCount = %u too large!\n", __FUNCTION__, __LINE__, sizes);
    return Fail("parse stsz tag fail!");
  }
  const u32 stco = stsz + h.Be32(stsz);
  const u32 chunks = h.Be32(stco + 12);
  if (!h.Is(stco, "stco") || chunks > MP4_DEC_MAX_VIDEO_FRAMES || !Table(h, stco + 16, chunks, &s->aulVideoOffset)) {
    MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]ulTrunkCount = %u too large!\n", __FUNCTION__, __LINE__, chunks);
    return Fail("parse stco tag fail!");
  }
  // A frame is usable only with a duration, a size and an offset, so the shortest table decides.
  // The size and offset vectors keep their full length; ulVideoFrames is the count to go by.
  u32 n = std::min({frames, sizes, chunks});
  n = FramesInFile(s->aulVideoOffset, s->aulVideoSize, n, s->ulFileSize);
  s->stIdx.ulVideoFrames = n;
  s->aulVideoDelta.resize(n);
  // Frame starts in ms (a delta of 1000 is one period of the frame rate).
  u64 ticks = 0;
  // Ticks are summed and divided once per frame, so rounding does not build up: at rate 30 with
  // deltas of 1000 the starts are 0, 33, 66 and 100 ms.
  for (u32 i = 0; i < n; ++i) {
    s->stIdx.aulStartMs.push_back((u32)(ticks / s->stIdx.ulFrameRate));
    ticks += s->aulVideoDelta[i];
  }
  // Key frames are 1-based, ascending, and name frames of the file.
  auto& k = s->stIdx.aulKey;
  // Cuts the list at the first bad entry. Keys 1, 31, 61 in a file with 50 usable frames become 1,
  // 31.
  u32 valid = 0;
  while (valid < k.size() && k[valid] >= 1 && k[valid] <= n && (valid == 0 || k[valid] > k[valid - 1])) ++valid;
  k.resize(valid);
  *stcoEnd = stco + h.Be32(stco);
  return 0;
}

// The sound track starts where the video stco ends, so its boxes are addressed relative to trak.
i32 ParseAudio(const Head& h, MP4_S_RECOMB_SRC* s, u32 trak) {
  s->ulAudioTrak = trak;
  const u32 stts = trak + MP4_OFF_A_STTS;
  if (!h.Is(trak, "trak") || !h.Is(trak + MP4_OFF_A_MDIA, "mdia") || !h.Is(trak + MP4_OFF_A_MINF, "minf") ||
      !h.Is(trak + MP4_OFF_A_STBL, "stbl") || !h.Is(stts, "stts")) {
    return Fail("parse audio stts tag fail!");
  }
  const u32 frames = h.Be32(stts + 16);
  if (frames > MP4_MAX_AUDIO_FRAMES) return Fail("parse audio stts tag fail!");
  s->ulAudioDelta = h.Be32(stts + 20);
  s->ulAudioRate = h.Be32(trak + MP4_OFF_A_TIMESCALE);
  if (s->ulAudioRate == 0 || s->ulAudioDelta == 0) return Fail("parse audio stts tag fail!");
  const u32 stsz = stts + h.Be32(stts) + 28;
  const u32 sizes = h.Be32(stsz + 16);
  if (!h.Is(stsz, "stsz") || sizes > MP4_MAX_AUDIO_FRAMES || !Table(h, stsz + 20, sizes, &s->aulAudioSize)) {
    return Fail("parse audio stsz tag fail!");
  }
  const u32 stco = stsz + h.Be32(stsz);
  const u32 chunks = h.Be32(stco + 12);
  if (!h.Is(stco, "stco") || chunks > MP4_MAX_AUDIO_FRAMES ||
      !Table(h, stco + 16, chunks, &s->stIdx.aulAudioOffset)) {
    return Fail("parse audio stco tag fail!");
  }
  // As for video, the shortest table wins, but here both vectors are trimmed, so their length is
  // the number of usable sound frames.
  u32 n = std::min({frames, sizes, chunks});
  n = FramesInFile(s->stIdx.aulAudioOffset, s->aulAudioSize, n, s->ulFileSize);
  s->aulAudioSize.resize(n);
  s->stIdx.aulAudioOffset.resize(n);
  return 0;
}

}  // namespace

// The caller sets strPath and ulFileSize beforehand; the size limits both the read and the frames
// accepted.
i32 MP4ReadFileHead(MP4_S_RECOMB_SRC* s, FILE* fp) {
  s->aucHead.assign(MP4_HEADER_AREA, 0);
  // A file still being recorded: the writer's live header describes what is
  // already in the file.
  if (MP4_ReadEncHeader(s->strPath.c_str(), s->aucHead.data(), MP4_HEADER_AREA) != 0) {
    // Shrinking the vector to the bytes really read makes Head refuse offsets past the end of a
    // short file.
    const u32 n = std::min<u32>(MP4_HEADER_AREA, s->ulFileSize);
    s->aucHead.resize(n);
    if (std::fseek(fp, 0, SEEK_SET) != 0 || std::fread(s->aucHead.data(), 1, n, fp) != n) {
      MP4_TRACE(TRACE_LEVEL_ERROR, "[%s][%d]read head fail, size = %u\r\n", __FUNCTION__, __LINE__, n);
      return Fail("read file fail!");
    }
  }
  const Head h{s->aucHead};
  if (!h.Is(0, "ftyp")) return Fail("file is invalid!");
  u32 stcoEnd = 0;
  // Video goes first because it yields the offset at which the sound track is parsed. A failure in
  // either rejects the whole source.
  if (ParseVideo(h, s, &stcoEnd) != 0) return -1;
  if (ParseAudio(h, s, stcoEnd) != 0) return -1;
  return 0;
}

u32 MP4FindVideoStartFrameNoByTime(const MP4_S_FRAME_INDEX& x, u32 ulMs) {
  if (x.ulVideoFrames == 0) return 0;
  // The frame shown at that time (exact frame times, not rounded ms).
  const auto& t = x.aulStartMs;
  const u32 f = t.empty() ? (u32)((u64)ulMs * x.ulFrameRate / 1000)
                          : (u32)(std::upper_bound(t.begin(), t.end(), ulMs) - t.begin()) - 1;
  u32 start = f;
  const auto& k = x.aulKey;
  if (!k.empty()) {
    // Keys are 1-based and f is 0-based, hence f + 1. With keys 1, 31, 61, frame 40 starts at 30
    // and frame 70 at 60; frame 30, itself a key frame, starts one key earlier, at 0.
    if (f + 1 <= k[0]) {
      start = k[0] - 1;
    } else {
      start = k.back() - 1;
      for (size_t j = 1; j < k.size(); ++j) {
        if (k[j] >= f + 1) {
          start = k[j - 1] - 1;
          break;
        }
      }
    }
  }
  return std::min(start, x.ulVideoFrames - 1);
}

u32 MP4FindVideoStopFrameNoByTime(const MP4_S_FRAME_INDEX& x, u32 ulMs) {
  if (x.ulVideoFrames == 0) return 0;
  const auto& t = x.aulStartMs;
  // Both forms round up: at rate 30, 50 ms gives frame 2, which starts at 66 ms. A time past the
  // last start gives the frame count, which the final min pulls back.
  const u32 f = t.empty() ? (u32)(((u64)ulMs * x.ulFrameRate + 999) / 1000)
                          : (u32)(std::lower_bound(t.begin(), t.end(), ulMs) - t.begin());
  return std::min(f, x.ulVideoFrames - 1);
}

u32 MP4FindAudioFrameNoByOffset(const MP4_S_FRAME_INDEX& x, u32 ulOffset, u32 bFirst) {
  const auto& a = x.aulAudioOffset;
  if (a.empty()) return MP4_NO_AUDIO;
  if (bFirst) {
    if (ulOffset < a[0]) return 0;
    for (u32 i = 0; i < a.size(); ++i) {
      if (a[i] > ulOffset) return i;
    }
    return MP4_NO_AUDIO_FRAME;
  }
  const u32 last = (u32)a.size() - 1;
  if (ulOffset > a[last]) return last;
  // Walks down from the second-last entry to 0, looking for the neighbours that enclose the
  // offset: with 100, 200, 300, offset 250 gives 1, and 50 gives none.
  for (u32 i = last; i-- > 0;) {
    if (a[i] < ulOffset && a[i + 1] > ulOffset) return i;
  }
  return MP4_NO_AUDIO_FRAME;
}
