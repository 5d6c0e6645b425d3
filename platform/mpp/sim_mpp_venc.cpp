// Simulated media platform: encoder channels.
//
// Each channel has a worker thread that waits for input frames, renders the
// scene at the channel's picture size (H.264: a quarter of each side on a
// board set to the small picture) through its processing channel's crop,
// flip and mirror, blends the overlay regions attached to it and encodes the
// picture: H.264 through libx264 (one NAL unit per pack), JPEG through
// libjpeg-turbo (one pack, starting with SOI and the JFIF APP0 segment).
#include <sys/eventfd.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <tuple>

extern "C" {
#include <x264.h>
}

#include "platform/board_files.h"
#include "platform/mpp/mpp_sim.h"
#include "platform/mpp/sim_h264_sps.h"
#include "platform/mpp/sim_mpp.h"

namespace mppsim {
namespace {

// Counts the frames handed out and not yet released as well as those still waiting.
constexpr size_t kMaxQueuedFrames = 16;
// Input frames the processing stage holds for a channel that is behind.
constexpr uint64_t kHeldInputFrames = 4;
// Bounds the memory a channel keeps for reuse after its frames are released.
constexpr size_t kMaxSpareBuffers = 4;

// One encoded picture. Its packs lie back to back in data and are kept as offsets, because data
// may move while it grows.
struct Frame {
  std::vector<uint8_t> data;
  std::vector<std::pair<uint32_t, uint32_t>> packs;  // offset, length
  std::vector<uint32_t> types;
  uint32_t seq = 0;
  // BASE_IDRSLICE for a key frame, otherwise 1 for a base and 2 for an enhancement picture; stays
  // 0 for JPEG.
  uint32_t refType = 0;
  uint64_t pts = 0;
  // Set by GetStream. The frame then stays in the queue until ReleaseStream, because the caller's
  // pack addresses point into data.
  bool taken = false;
};

// What the worker encodes with, copied under the lock.
struct Settings {
  VENC_CHN_ATTR_S attr{};
  VENC_PARAM_JPEG_S jpeg{};
  VENC_PARAM_REF_S ref{};
  VENC_PARAM_H264_DBLK_S dblk{};
  // A one-time request for an IDR frame; the worker clears it in the channel when it copies the
  // settings.
  bool idr = false;
};

// The state of one channel, shared by the API calls and its worker under Lock(). The worker holds
// a plain pointer to it, so it must outlive the thread; StopChannel joins before freeing it.
struct Chn {
  int id = 0;
  Settings s;
  bool recv = false;
  int left = -1;  // pictures still to encode; -1 no limit
  // An eventfd that is readable while frames wait to be taken, for callers that poll.
  int efd = -1;
  std::deque<Frame> q;
  uint32_t seq = 0;
  // Frame rate remainder, used by the worker to pick which input frames to encode.
  uint32_t acc = 0;
  uint32_t released = 0;
  uint32_t dropped = 0;
  bool stop = false;
  std::thread worker;
  VENC_RC_PARAM_S rc{};
  std::vector<std::vector<uint8_t>> spare;  // stream buffers of released frames, reused
  // A capture of the channel's output for the board: frames still to take
  // (from the next IDR on) and what was taken so far.
  uint32_t capLeft = 0;
  std::string capture;
};

// Guarded by Lock(); a null entry means the channel does not exist.
std::unique_ptr<Chn> s_chn[VENC_MAX_CHN_NUM];
// Kept outside Chn so that the count can still be read after the channel is destroyed; creating
// the channel sets it back to 0.
uint32_t s_released[VENC_MAX_CHN_NUM];

bool IsH264(const VENC_CHN_ATTR_S& a) { return a.stVeAttr.enType == PT_H264; }

// A side of the small picture: a quarter, even, at least 16.
int SmallSide(int side) { return std::max(16, (side / 4) & ~1); }
// The small picture's bit rate: a sixteenth, the same bits per pixel (at
// the full rate the encoder would spend its time on needless detail).
void SmallRate(VENC_RC_ATTR_S* rc) {
  // For example 4096 becomes 256. The floor of 2 is the lowest rate CheckAttr accepts; fixed QP
  // has no bit rate and stays as it is.
  if (rc->enRcMode == VENC_RC_MODE_H264CBR) rc->stAttrH264Cbr.u32BitRate = std::max(2u, rc->stAttrH264Cbr.u32BitRate / 16);
  if (rc->enRcMode == VENC_RC_MODE_H264VBR)
    rc->stAttrH264Vbr.u32MaxBitRate = std::max(2u, rc->stAttrH264Vbr.u32MaxBitRate / 16);
}

uint32_t PicW(const VENC_CHN_ATTR_S& a) {
  return IsH264(a) ? a.stVeAttr.stAttrH264e.u32PicWidth : a.stVeAttr.stAttrJpeg.u32PicWidth;
}
uint32_t PicH(const VENC_CHN_ATTR_S& a) {
  return IsH264(a) ? a.stVeAttr.stAttrH264e.u32PicHeight : a.stVeAttr.stAttrJpeg.u32PicHeight;
}

// Source and target frame rates of the rate control.
void Rates(const VENC_RC_ATTR_S& rc, uint32_t* src, uint32_t* dst) {
  switch (rc.enRcMode) {
    case VENC_RC_MODE_H264VBR: *src = rc.stAttrH264Vbr.u32SrcFrmRate; *dst = rc.stAttrH264Vbr.fr32DstFrmRate; break;
    case VENC_RC_MODE_H264FIXQP: *src = rc.stAttrH264FixQp.u32SrcFrmRate; *dst = rc.stAttrH264FixQp.fr32DstFrmRate; break;
    // Unknown modes land here too; CheckAttr refuses them in its own switch.
    default: *src = rc.stAttrH264Cbr.u32SrcFrmRate; *dst = rc.stAttrH264Cbr.fr32DstFrmRate; break;
  }
}

// Run on the caller's attributes before they are stored, so the worker and the encoder can count
// on these ranges.
HI_S32 CheckAttr(const VENC_CHN_ATTR_S& a) {
  const HI_S32 bad = Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
  if (a.stVeAttr.enType == PT_H264) {
    const VENC_ATTR_H264_S& h = a.stVeAttr.stAttrH264e;
    // Even sides are needed because the chroma planes have half the width and height. The profile
    // is later an index into three names.
    if (h.u32MaxPicWidth < 64 || h.u32MaxPicHeight < 64 || h.u32MaxPicWidth > 4096 || h.u32MaxPicHeight > 4096 ||
        h.u32PicWidth < 64 || h.u32PicHeight < 64 || h.u32PicWidth > h.u32MaxPicWidth ||
        h.u32PicHeight > h.u32MaxPicHeight || (h.u32PicWidth & 1) || (h.u32PicHeight & 1) || h.u32Profile > 2 ||
        h.u32BFrameNum != 0 || h.u32RefNum < 1 || h.u32RefNum > 2)
      return bad;
    const VENC_RC_ATTR_S& r = a.stRcAttr;
    uint32_t src = 0, dst = 0;
    Rates(r, &src, &dst);
    // The target may not exceed the source, since the worker can leave input frames out but not
    // add any.
    if (src < 1 || src > 240 || dst < 1 || dst > src) return bad;
    switch (r.enRcMode) {
      case VENC_RC_MODE_H264CBR: {
        const auto& c = r.stAttrH264Cbr;
        if (c.u32Gop < 1 || c.u32Gop > 65536 || c.u32StatTime < 1 || c.u32StatTime > 16 || c.u32BitRate < 2 ||
            c.u32BitRate > 40960 || c.u32FluctuateLevel > 5)
          return bad;
        break;
      }
      case VENC_RC_MODE_H264VBR: {
        const auto& v = r.stAttrH264Vbr;
        if (v.u32Gop < 1 || v.u32Gop > 65536 || v.u32StatTime < 1 || v.u32StatTime > 16 || v.u32MaxBitRate < 2 ||
            v.u32MaxBitRate > 40960 || v.u32MaxQp > 51 || v.u32MinQp > v.u32MaxQp)
          return bad;
        break;
      }
      case VENC_RC_MODE_H264FIXQP: {
        const auto& f = r.stAttrH264FixQp;
        if (f.u32Gop < 1 || f.u32IQp > 51 || f.u32PQp > 51) return bad;
        break;
      }
      default: return Err(HI_ID_VENC, EN_ERR_NOT_SUPPORT);
    }
    return HI_SUCCESS;
  }
  if (a.stVeAttr.enType == PT_JPEG) {
    const VENC_ATTR_JPEG_S& j = a.stVeAttr.stAttrJpeg;
    // JPEG has its own size range, 32 to 8192, and no rate control to check.
    if (j.u32MaxPicWidth < 32 || j.u32MaxPicHeight < 32 || j.u32MaxPicWidth > 8192 || j.u32MaxPicHeight > 8192 ||
        j.u32PicWidth < 32 || j.u32PicHeight < 32 || j.u32PicWidth > j.u32MaxPicWidth ||
        j.u32PicHeight > j.u32MaxPicHeight || (j.u32PicWidth & 1) || (j.u32PicHeight & 1))
      return bad;
    return HI_SUCCESS;
  }
  return Err(HI_ID_VENC, EN_ERR_NOT_SUPPORT);
}

// Call with Lock() held; the channel found may be destroyed once the lock is released. On failure
// the output is not written.
HI_S32 Find(HI_S32 chn, Chn** out) {
  if (chn < 0 || chn >= VENC_MAX_CHN_NUM) return Err(HI_ID_VENC, EN_ERR_INVALID_CHNID);
  if (!s_chn[chn]) return Err(HI_ID_VENC, EN_ERR_UNEXIST);
  *out = s_chn[chn].get();
  return HI_SUCCESS;
}

// The encoder kind a parameter call accepts.
enum class Kind { Any, H264, Jpeg };

// The steps every parameter call shares: under the lock, the channel is
// found and its kind checked (EN_ERR_NOT_SUPPORT for the other kind); then
// act runs on it and gives the result.
template <typename Act>
HI_S32 WithChn(HI_S32 chn, Kind kind, Act act) {
  std::lock_guard<std::mutex> lock(Lock());
  Chn* c = nullptr;
  HI_S32 r = Find(chn, &c);
  if (r != HI_SUCCESS) return r;
  if ((kind == Kind::H264 && !IsH264(c->s.attr)) || (kind == Kind::Jpeg && IsH264(c->s.attr)))
    return Err(HI_ID_VENC, EN_ERR_NOT_SUPPORT);
  // act runs with the lock held, so it must not call anything that takes it again.
  return act(*c);
}

// Frames already handed out stay in the queue until released, so the queue's size alone would
// count too many.
size_t Pending(const Chn& c) {
  size_t n = 0;
  for (const Frame& f : c.q) n += f.taken ? 0 : 1;
  return n;
}

// Adds 1 to the eventfd's counter, which makes it readable.
void Signal(Chn& c) {
  uint64_t one = 1;
  ssize_t r = write(c.efd, &one, sizeof one);
  (void)r;
}

// One read sets the counter back to 0 however many signals were added. The descriptor is
// non-blocking, so reading an empty counter returns at once.
void Drain(Chn& c) {
  uint64_t v = 0;
  ssize_t r = read(c.efd, &v, sizeof v);
  (void)r;
}

// ---- H.264 through libx264 ----

class H264Encoder {
 public:
  ~H264Encoder() { Close(); }

  // Encodes one I420 picture; the packs go into `f`.
  bool Encode(const Settings& s, uint8_t* i420, int w, int h, uint64_t frameNo, Frame* f) {
    const VENC_RC_ATTR_S& rc = s.attr.stRcAttr;
    uint32_t src = 0, dst = 0;
    Rates(rc, &src, &dst);
    // A change in one of these values needs a new encoder. Bit rate and QP are left out because
    // they are handed to the running one below.
    auto key = std::make_tuple(w, h, s.attr.stVeAttr.stAttrH264e.u32Profile, uint32_t(rc.enRcMode), dst,
                               Gop(rc), s.dblk.disable_deblocking_filter_idc, s.dblk.slice_alpha_c0_offset_div2,
                               s.dblk.slice_beta_offset_div2);
    if (!enc_ || key != key_) {
      Close();
      if (!Open(s, w, h, dst)) return false;
      key_ = key;
      gopPos_ = 0;
    } else if (BitRate(rc) != bitrate_ || Qp(rc) != qp_) {
      x264_param_t p = param_;
      ApplyRate(rc, &p);
      // param_ takes the new values only if x264 accepted them. bitrate_ and qp_ are updated
      // either way, so a refused change is not tried again for each picture.
      if (x264_encoder_reconfig(enc_, &p) == 0) param_ = p;
      bitrate_ = BitRate(rc);
      qp_ = Qp(rc);
    }
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.plane[0] = i420;
    // The planes follow one another without padding. At 1920 by 1080, U starts at byte 2073600 and
    // V at 2592000.
    in.img.plane[1] = i420 + w * h;
    in.img.plane[2] = i420 + w * h + (w / 2) * (h / 2);
    in.img.i_stride[0] = w;
    in.img.i_stride[1] = in.img.i_stride[2] = w / 2;
    // Timestamps must rise from picture to picture; the worker's frame number does, even when
    // frames are skipped.
    in.i_pts = static_cast<int64_t>(frameNo);
    in.i_type = s.idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int bytes = x264_encoder_encode(enc_, &nals, &count, &in, &out);
    // No output counts as a failure, and the worker then queues nothing for this picture.
    if (bytes <= 0 || count <= 0) return false;
    // Clearing keeps the capacity, which is the point of handing in a buffer from a released
    // frame.
    f->data.clear();
    f->data.reserve(static_cast<size_t>(bytes));
    for (int i = 0; i < count; ++i) {
      const uint8_t* p = nals[i].p_payload;
      size_t n = static_cast<size_t>(nals[i].i_payload);
      const uint32_t off = static_cast<uint32_t>(f->data.size());
      if (nals[i].i_type == NAL_SPS) {
        // The camera's encoder writes no VUI; keep the start code, compact the rest.
        const size_t sc = (n > 3 && p[2] == 1) ? 3 : 4;
        // The start code is 3 bytes when the third byte is already the 1, otherwise 4. It is cut
        // off before the call and copied back in front of the result.
        const std::vector<uint8_t> sps = SIM_H264CompactSps(std::vector<uint8_t>(p + sc, p + n));
        f->data.insert(f->data.end(), p, p + sc);
        f->data.insert(f->data.end(), sps.begin(), sps.end());
      } else {
        f->data.insert(f->data.end(), p, p + n);
      }
      // Measured from what was appended, because a compacted SPS need not have the length x264
      // reported.
      f->packs.emplace_back(off, static_cast<uint32_t>(f->data.size()) - off);
      f->types.push_back(static_cast<uint32_t>(nals[i].i_type));
    }
    if (out.b_keyframe) gopPos_ = 0;
    // With base 1 and enhance 3 the period is 4: the pictures after a key frame get 1, 2, 2, 2 and
    // then 1 again. The key frame leaves gopPos_ at 1, hence the minus 1 in the formula.
    uint32_t period = s.ref.u32Base + s.ref.u32Enhance;
    if (out.b_keyframe) f->refType = BASE_IDRSLICE;
    else if (s.ref.u32Enhance > 0 && period > 0) f->refType = ((gopPos_ - 1) % period) < s.ref.u32Base ? 1 : 2;
    else f->refType = 1;
    ++gopPos_;
    return true;
  }

 private:
  static uint32_t Gop(const VENC_RC_ATTR_S& rc) {
    return rc.enRcMode == VENC_RC_MODE_H264VBR ? rc.stAttrH264Vbr.u32Gop
           : rc.enRcMode == VENC_RC_MODE_H264FIXQP ? rc.stAttrH264FixQp.u32Gop : rc.stAttrH264Cbr.u32Gop;
  }
  // Fixed QP gives 0, so in that mode the bit rate never looks changed.
  static uint32_t BitRate(const VENC_RC_ATTR_S& rc) {
    return rc.enRcMode == VENC_RC_MODE_H264VBR ? rc.stAttrH264Vbr.u32MaxBitRate
           : rc.enRcMode == VENC_RC_MODE_H264CBR ? rc.stAttrH264Cbr.u32BitRate : 0;
  }
  // Folds the limits into one number to compare: VBR with 20 and 45 gives 20 * 256 + 45 = 5165. A
  // QP of at most 51 fits the low 8 bits, so different pairs stay different.
  static uint32_t Qp(const VENC_RC_ATTR_S& rc) {
    if (rc.enRcMode == VENC_RC_MODE_H264VBR) return rc.stAttrH264Vbr.u32MinQp << 8 | rc.stAttrH264Vbr.u32MaxQp;
    if (rc.enRcMode == VENC_RC_MODE_H264FIXQP) return rc.stAttrH264FixQp.u32IQp;
    return 0;
  }
  // Used both to open an encoder and to change a running one, so the two agree on how a mode maps
  // to x264.
  static void ApplyRate(const VENC_RC_ATTR_S& rc, x264_param_t* p) {
    if (rc.enRcMode == VENC_RC_MODE_H264FIXQP) {
      p->rc.i_rc_method = X264_RC_CQP;
      p->rc.i_qp_constant = static_cast<int>(rc.stAttrH264FixQp.u32IQp);
      return;
    }
    p->rc.i_rc_method = X264_RC_ABR;
    if (rc.enRcMode == VENC_RC_MODE_H264VBR) {
      const auto& v = rc.stAttrH264Vbr;
      // Aims at three quarters of the maximum, leaving room for peaks: 4000 gives an average of
      // 3000. The fallback keeps the rate from reaching 0.
      p->rc.i_bitrate = static_cast<int>(v.u32MaxBitRate * 3 / 4 > 0 ? v.u32MaxBitRate * 3 / 4 : 1);
      p->rc.i_vbv_max_bitrate = static_cast<int>(v.u32MaxBitRate);
      // The buffer holds u32StatTime seconds at the maximum rate, so 4000 over 2 seconds gives
      // 8000 kbit.
      p->rc.i_vbv_buffer_size = static_cast<int>(v.u32MaxBitRate * v.u32StatTime);
      p->rc.i_qp_min = static_cast<int>(v.u32MinQp);
      p->rc.i_qp_max = static_cast<int>(v.u32MaxQp);
    } else {
      const auto& c = rc.stAttrH264Cbr;
      p->rc.i_bitrate = static_cast<int>(c.u32BitRate);
      p->rc.i_vbv_max_bitrate = static_cast<int>(c.u32BitRate);
      // Average and maximum are equal here, so a longer u32StatTime is what gives the rate more
      // room to vary.
      p->rc.i_vbv_buffer_size = static_cast<int>(c.u32BitRate * c.u32StatTime);
    }
  }

  bool Open(const Settings& s, int w, int h, uint32_t fps) {
    x264_param_t p;
    // The zerolatency tuning turns off lookahead and frame delay, so a picture's packs come back
    // from the same call that passed it in.
    if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) return false;
    // One thread per encoder; channels already run in parallel, each on its own worker.
    p.i_threads = 1;
    p.b_sliced_threads = 0;
    p.i_width = w;
    p.i_height = h;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = fps;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = fps;
    p.b_vfr_input = 0;
    p.i_keyint_max = static_cast<int>(Gop(s.attr.stRcAttr));
    p.i_keyint_min = p.i_keyint_max;
    // Without scene cut detection, key frames come at the GOP length or on request, not when the
    // picture changes.
    p.i_scenecut_threshold = 0;
    p.i_bframe = 0;
    p.i_frame_reference = static_cast<int>(s.attr.stVeAttr.stAttrH264e.u32RefNum);
    // SPS and PPS go out with each key frame, so a reader or a capture can start at any of them.
    p.b_repeat_headers = 1;
    // Start codes in front of the NAL units; the SPS handling in Encode relies on them.
    p.b_annexb = 1;
    p.b_aud = 0;
    p.i_log_level = X264_LOG_NONE;
    // Value 1 turns the filter off; 0 and 2 both leave it on.
    p.b_deblocking_filter = s.dblk.disable_deblocking_filter_idc != 1;
    p.i_deblocking_filter_alphac0 = s.dblk.slice_alpha_c0_offset_div2;
    p.i_deblocking_filter_beta = s.dblk.slice_beta_offset_div2;
    ApplyRate(s.attr.stRcAttr, &p);
    static const char* kProfiles[] = {"baseline", "main", "high"};
    // Applied last so that it can restrict what the settings above chose. The remainder keeps the
    // index within the three names.
    if (x264_param_apply_profile(&p, kProfiles[s.attr.stVeAttr.stAttrH264e.u32Profile % 3]) < 0) return false;
    enc_ = x264_encoder_open(&p);
    if (!enc_) return false;
    // Kept as the base for later rate changes, which replace only the rate fields.
    param_ = p;
    bitrate_ = BitRate(s.attr.stRcAttr);
    qp_ = Qp(s.attr.stRcAttr);
    return true;
  }
  // Clearing the pointer lets the destructor call this again, and makes Encode open a new encoder
  // if the last Open failed.
  void Close() {
    if (enc_) x264_encoder_close(enc_);
    enc_ = nullptr;
  }

  x264_t* enc_ = nullptr;
  x264_param_t param_{};
  // Same order as the tuple built in Encode; a new setting has to be added to both.
  std::tuple<int, int, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, int32_t> key_{};
  uint32_t bitrate_ = 0;
  uint32_t qp_ = 0;
  // Position of the next picture in the GOP, with the key frame at 0.
  uint32_t gopPos_ = 0;
};

// Makes a single pack holding the whole JPEG file. The compressor is created and destroyed for
// each picture, so nothing carries over.
bool EncodeJpeg(const Settings& s, const uint8_t* i420, int w, int h, Frame* f) {
  tjhandle tj = tjInitCompress();
  if (!tj) return false;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int q = static_cast<int>(s.jpeg.u32Qfactor);
  if (q < 1) q = 1;
  if (q > 99) q = 99;
  // A padding of 1 means rows without gaps, the layout the worker renders. out starts as null, so
  // the library allocates the buffer and it has to go back through tjFree.
  int r = tjCompressFromYUV(tj, i420, w, 1, h, TJSAMP_420, &out, &size, q, 0);
  bool ok = r == 0 && size > 20;
  if (ok) {
    f->data.assign(out, out + size);
    f->packs.emplace_back(0u, static_cast<uint32_t>(size));
    f->types.push_back(JPEGE_PACK_PIC);
  }
  tjFree(out);
  tjDestroy(tj);
  return ok;
}

// The ending follows the channel number: venc1.h264, venc2.jpg.
std::string CaptureFileName(int chn) { return "venc" + std::to_string(chn) + (chn <= 1 ? ".h264" : ".jpg"); }

// Adds a frame to the channel's capture (lock held); the whole capture once
// it is complete. An H.264 capture starts at an IDR frame so that it
// decodes on its own.
std::string TakeCapture(Chn& c, const Frame& f) {
  if (c.capLeft == 0) return {};
  // The IDR rule applies only while nothing is collected; after the first frame the following ones
  // are added whatever their type.
  if (c.capture.empty() && IsH264(c.s.attr) && f.refType != BASE_IDRSLICE) return {};
  c.capture.append(reinterpret_cast<const char*>(f.data.data()), f.data.size());
  if (--c.capLeft > 0) return {};
  // The move leaves the channel's string in an unspecified state; MPP_SIM_CaptureEncoder clears it
  // before a new capture.
  return std::move(c.capture);
}

// The channel's thread. It holds Lock() while it picks a frame and queues the result, and gives it
// up for the slow work: waiting, rendering, encoding and writing a capture file.
void WorkerLoop(Chn* c) {
  H264Encoder encoder;
  std::vector<uint8_t> pic;
  // Starts from the current frame, so a new channel does not encode input from before its
  // creation.
  uint64_t seen = FrameNo();
  std::unique_lock<std::mutex> lock(Lock());
  for (;;) {
    TickCv().wait(lock, [&] { return c->stop || FrameNo() != seen; });
    if (c->stop) return;
    // Frames are taken in order from a short input queue, as the chip's
    // processing stage holds a few: a worker that fell behind catches up on
    // what is still held rather than skipping to the newest frame.
    const uint64_t newest = FrameNo();
    // With seen at 10 and newest at 20, seen becomes 16 and frames 17 to 20 are still encoded.
    if (newest - seen > kHeldInputFrames) seen = newest - kHeldInputFrames;
    // Advanced before the tests below, so a frame that is skipped for any reason is used up and
    // not tried again.
    uint64_t frameNo = ++seen;
    if (!c->recv || c->left == 0) continue;
    MPP_CHN_S src{};
    if (!BoundSource(MPP_CHN_S{HI_ID_VENC, 0, c->id}, &src) || src.enModId != HI_ID_VPSS) continue;
    ChnView view = VpssView(src.s32DevId, src.s32ChnId);
    if (!view.live) continue;
    bool h264 = IsH264(c->s.attr);
    if (h264) {
      uint32_t srcFps = 0, dstFps = 0;
      Rates(c->s.attr.stRcAttr, &srcFps, &dstFps);
      // Spreads the target rate evenly over the source rate. With 30 in and 20 out the sum goes
      // 20, 40, 30: the first frame is skipped, the next two are encoded and the remainder is back
      // at 0.
      c->acc += dstFps;
      if (c->acc < srcFps) continue;
      c->acc -= srcFps;
    }
    // When the reader falls behind, the new frame is dropped and the queued ones are kept.
    if (c->q.size() >= kMaxQueuedFrames) {
      c->dropped++;
      continue;
    }
    // The copy keeps an IDR request while the channel's flag is cleared, so one request serves one
    // picture. Parameter calls made from here on affect the next picture.
    Settings s = c->s;
    c->s.idr = false;
    // The last picture of a limited run ends receiving, so the channel can be destroyed without a
    // stop call.
    if (c->left > 0 && --c->left == 0) c->recv = false;
    std::vector<Cover> covers = InputCovers();
    std::vector<Overlay> overlays = ChannelOverlays(c->id);
    int w = static_cast<int>(PicW(s.attr)), h = static_cast<int>(PicH(s.attr));
    // Only the local copy is scaled, 1920 by 1080 to 480 by 270, so GetChnAttr still reports the
    // size and rate that were set.
    if (h264 && SmallPicture()) {
      w = SmallSide(w);
      h = SmallSide(h);
      SmallRate(&s.attr.stRcAttr);
    }
    Frame f;
    if (!c->spare.empty()) {
      // Takes over a released frame's buffer to save an allocation.
      f.data = std::move(c->spare.back());
      c->spare.pop_back();
    }
    // From here to the next lock, only the local copies may be used, along with the encoder and
    // pic, which belong to this thread.
    lock.unlock();
    // I420 takes 3/2 bytes per pixel. pic lives across pictures, so it allocates only when it has
    // to grow.
    pic.resize(size_t(w) * h * 3 / 2);
    RenderScene(pic.data(), w, h, frameNo, view.crop, view.flip, view.mirror, covers);
    BlendOverlays(pic.data(), w, h, overlays);
    bool ok = h264 ? encoder.Encode(s, pic.data(), w, h, frameNo, &f) : EncodeJpeg(s, pic.data(), w, h, &f);
    lock.lock();
    // The channel may have been stopped while the lock was free. Its memory is still valid,
    // because StopChannel waits for this thread before freeing it.
    if (c->stop) return;
    if (!ok) continue;
    // Numbered only after success, so queued frames have consecutive numbers; ReleaseStream finds
    // a frame by this number.
    f.seq = c->seq++;
    // Microseconds at 30 frames a second: frame 45 gives 1500000. Multiplying first keeps rounding
    // errors from adding up.
    f.pts = frameNo * 1000000ull / 30ull;
    // Must come before the push, which moves the frame's data away.
    std::string captured = TakeCapture(*c, f);
    c->q.push_back(std::move(f));
    // The eventfd serves callers that poll, the condition variable those blocked in GetStream.
    Signal(*c);
    FrameCv().notify_all();
    if (!captured.empty()) {
      // The file is written without the lock so that the disk does not hold up other channels; the
      // stop flag has to be checked again afterwards.
      lock.unlock();
      PLAT_WriteFileAtomic(PLAT_LogFile(CaptureFileName(c->id)), captured);
      lock.lock();
      if (c->stop) return;
    }
  }
}

// Call with stop already set under the lock and the lock released: the worker needs the lock to
// see the flag and leave, so joining while holding it would deadlock.
void StopChannel(std::unique_ptr<Chn> c) {
  FrameCv().notify_all();
  TickCv().notify_all();
  if (c->worker.joinable()) c->worker.join();
  // Closed after the join, because until then the worker may still write to the descriptor, whose
  // number could by then belong to another file.
  if (c->efd >= 0) close(c->efd);
}

}  // namespace

uint32_t VencChnCount() {
  uint32_t n = 0;
  for (auto& c : s_chn) n += c ? 1 : 0;
  return n;
}

// Takes all channels out under one lock, then joins them without it. Unlike
// HI_MPI_VENC_DestroyChn, it does not require receiving to be stopped.
void ResetVenc() {
  std::vector<std::unique_ptr<Chn>> gone;
  {
    std::lock_guard<std::mutex> lock(Lock());
    for (auto& c : s_chn) {
      if (!c) continue;
      c->stop = true;
      gone.push_back(std::move(c));
    }
  }
  for (auto& c : gone) StopChannel(std::move(c));
}

}  // namespace mppsim

using namespace mppsim;

HI_S32 HI_MPI_VENC_CreateChn(HI_S32 chn, const VENC_CHN_ATTR_S* attr) {
  if (chn < 0 || chn >= VENC_MAX_CHN_NUM) return Err(HI_ID_VENC, EN_ERR_INVALID_CHNID);
  if (!attr) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  HI_S32 r = CheckAttr(*attr);
  if (r != HI_SUCCESS) return r;
  std::lock_guard<std::mutex> lock(Lock());
  if (s_chn[chn]) return Err(HI_ID_VENC, EN_ERR_EXIST);
  ReadPictureFile();
  auto c = std::make_unique<Chn>();
  c->id = chn;
  c->s.attr = *attr;
  c->s.jpeg.u32Qfactor = 90;
  // Base 1 with enhance 0 marks all pictures between key frames as type 1.
  c->s.ref = VENC_PARAM_REF_S{1, 0, HI_TRUE};
  c->efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // The thread has not started yet, so returning here just frees the channel.
  if (c->efd < 0) return Err(HI_ID_VENC, EN_ERR_NOMEM);
  for (uint32_t& t : c->rc.u32ThrdI) t = 255;
  for (uint32_t& t : c->rc.u32ThrdP) t = 255;
  c->rc.stParamH264Cbr.u32MaxIprop = 100;
  c->rc.stParamH264Cbr.u32MinIprop = 1;
  c->rc.stParamH264Cbr.u32MaxQp = 51;
  c->rc.stParamH264Cbr.u32MaxIQp = 51;
  // The worker stops at the lock held here until the channel is in the table. Moving the
  // unique_ptr does not move the Chn, so the thread's pointer stays valid.
  c->worker = std::thread(WorkerLoop, c.get());
  s_released[chn] = 0;
  s_chn[chn] = std::move(c);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_DestroyChn(HI_S32 chn) {
  std::unique_ptr<Chn> gone;
  {
    std::lock_guard<std::mutex> lock(Lock());
    Chn* c = nullptr;
    HI_S32 r = Find(chn, &c);
    if (r != HI_SUCCESS) return r;
    if (c->recv) return Err(HI_ID_VENC, EN_ERR_NOT_PERM);  // stop receiving first
    c->stop = true;
    // With the table entry empty, later calls get EN_ERR_UNEXIST while the worker is being joined
    // outside the lock.
    gone = std::move(s_chn[chn]);
  }
  StopChannel(std::move(gone));
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_StartRecvPic(HI_S32 chn) {
  std::lock_guard<std::mutex> lock(Lock());
  Chn* c = nullptr;
  HI_S32 r = Find(chn, &c);
  if (r != HI_SUCCESS) return r;
  c->recv = true;
  c->left = -1;
  return HI_SUCCESS;
}

// Takes a limited number of pictures: with 1, the worker encodes one and then ends receiving by
// itself. A repeated call replaces the remaining count.
HI_S32 HI_MPI_VENC_StartRecvPicEx(HI_S32 chn, const VENC_RECV_PIC_PARAM_S* recv) {
  if (!recv) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  if (recv->s32RecvPicNum < 1) return Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
  std::lock_guard<std::mutex> lock(Lock());
  Chn* c = nullptr;
  HI_S32 r = Find(chn, &c);
  if (r != HI_SUCCESS) return r;
  c->recv = true;
  c->left = recv->s32RecvPicNum;
  return HI_SUCCESS;
}

// Frames already queued stay and can still be fetched.
HI_S32 HI_MPI_VENC_StopRecvPic(HI_S32 chn) {
  std::lock_guard<std::mutex> lock(Lock());
  Chn* c = nullptr;
  HI_S32 r = Find(chn, &c);
  if (r != HI_SUCCESS) return r;
  c->recv = false;
  c->left = -1;
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_GetFd(HI_S32 chn) {
  std::lock_guard<std::mutex> lock(Lock());
  Chn* c = nullptr;
  HI_S32 r = Find(chn, &c);
  // The descriptor still belongs to the channel, and StopChannel closes it, so callers must not.
  return r != HI_SUCCESS ? r : c->efd;
}

HI_S32 HI_MPI_VENC_Query(HI_S32 chn, VENC_CHN_STAT_S* stat) {
  if (!stat) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  Chn* c = nullptr;
  HI_S32 r = Find(chn, &c);
  if (r != HI_SUCCESS) return r;
  std::memset(stat, 0, sizeof *stat);
  for (const Frame& f : c->q) {
    if (f.taken) continue;
    // The pack count is that of the oldest waiting frame, the one GetStream returns next, so a
    // caller can size its pack array from it.
    if (stat->u32LeftStreamFrames == 0) stat->u32CurPacks = static_cast<HI_U32>(f.packs.size());
    stat->u32LeftStreamFrames++;
    stat->u32LeftStreamBytes += static_cast<HI_U32>(f.data.size());
  }
  // The internal -1 for no limit is reported as 0.
  stat->u32LeftPics = c->left > 0 ? static_cast<HI_U32>(c->left) : 0;
  stat->u32LeftRecvPics = stat->u32LeftPics;
  return HI_SUCCESS;
}

// Hands out the oldest waiting frame without copying it. On entry u32PackCount is the room in
// pstPack, on return the number of packs filled.
HI_S32 HI_MPI_VENC_GetStream(HI_S32 chn, VENC_STREAM_S* stream, HI_S32 timeoutMs) {
  if (!stream || !stream->pstPack) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  std::unique_lock<std::mutex> lock(Lock());
  Chn* c = nullptr;
  HI_S32 r = Find(chn, &c);
  if (r != HI_SUCCESS) return r;
  auto ready = [&] { return c->stop || Pending(*c) > 0; };
  // A negative timeout waits without limit, 0 does not wait at all, and a positive one is in
  // milliseconds.
  if (timeoutMs < 0) FrameCv().wait(lock, ready);
  else if (timeoutMs > 0) FrameCv().wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  if (c->stop || s_chn[chn].get() != c) return Err(HI_ID_VENC, EN_ERR_UNEXIST);
  Frame* f = nullptr;
  for (Frame& x : c->q)
    if (!x.taken) {
      f = &x;
      break;
    }
  if (!f) return Err(HI_ID_VENC, EN_ERR_BUF_EMPTY);
  // The frame is not marked as taken, so the caller can try again with a larger array.
  if (stream->u32PackCount < f->packs.size()) return Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
  for (size_t i = 0; i < f->packs.size(); ++i) {
    VENC_PACK_S& p = stream->pstPack[i];
    std::memset(&p, 0, sizeof p);
    // Points into the queued frame, so it holds until ReleaseStream gives the frame back.
    p.pu8Addr = f->data.data() + f->packs[i].first;
    p.u32Len = f->packs[i].second;
    p.u32Offset = 0;
    p.u64PTS = f->pts;
    p.bFrameEnd = i + 1 == f->packs.size() ? HI_TRUE : HI_FALSE;
    p.DataType.enH264EType = static_cast<H264E_NALU_TYPE_E>(f->types[i]);
  }
  stream->u32PackCount = static_cast<HI_U32>(f->packs.size());
  stream->u32Seq = f->seq;
  std::memset(&stream->stH264Info, 0, sizeof stream->stH264Info);
  if (IsH264(c->s.attr)) {
    stream->stH264Info.u32PicBytesNum = static_cast<HI_U32>(f->data.size());
    stream->stH264Info.enRefType = f->refType;
  } else {
    stream->stJpegInfo.u32PicBytesNum = static_cast<HI_U32>(f->data.size());
    stream->stJpegInfo.u32Qfactor = c->s.jpeg.u32Qfactor;
  }
  f->taken = true;
  // The descriptor stays readable while other frames wait, so a polling caller that takes one
  // frame per wake-up misses none.
  if (Pending(*c) == 0) Drain(*c);
  return HI_SUCCESS;
}

HI_S32 HI_MPI_VENC_ReleaseStream(HI_S32 chn, VENC_STREAM_S* stream) {
  if (!stream) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  std::lock_guard<std::mutex> lock(Lock());
  Chn* c = nullptr;
  HI_S32 r = Find(chn, &c);
  if (r != HI_SUCCESS) return r;
  for (auto it = c->q.begin(); it != c->q.end(); ++it) {
    // Only a frame that was handed out can be released, and the order need not be that of
    // GetStream.
    if (it->taken && it->seq == stream->u32Seq) {
      if (c->spare.size() < kMaxSpareBuffers) c->spare.push_back(std::move(it->data));
      // Other frames may be moved within the queue, but their vectors keep their heap buffers, so
      // pack addresses already handed out stay valid.
      c->q.erase(it);
      c->released++;
      s_released[chn]++;
      return HI_SUCCESS;
    }
  }
  return Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
}

HI_S32 HI_MPI_VENC_GetChnAttr(HI_S32 chn, VENC_CHN_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  return WithChn(chn, Kind::Any, [&](Chn& c) { *attr = c.s.attr; return HI_SUCCESS; });
}

// The codec, and for H.264 the maximum size, are fixed at creation; the rest takes effect with the
// next picture the worker prepares.
HI_S32 HI_MPI_VENC_SetChnAttr(HI_S32 chn, const VENC_CHN_ATTR_S* attr) {
  if (!attr) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  HI_S32 r = CheckAttr(*attr);
  if (r != HI_SUCCESS) return r;
  return WithChn(chn, Kind::Any, [&](Chn& c) -> HI_S32 {
    const VENC_ATTR_S& old = c.s.attr.stVeAttr;
    if (attr->stVeAttr.enType != old.enType) return Err(HI_ID_VENC, EN_ERR_NOT_PERM);
    if (IsH264(c.s.attr) && (attr->stVeAttr.stAttrH264e.u32MaxPicWidth != old.stAttrH264e.u32MaxPicWidth ||
                             attr->stVeAttr.stAttrH264e.u32MaxPicHeight != old.stAttrH264e.u32MaxPicHeight))
      return Err(HI_ID_VENC, EN_ERR_NOT_PERM);
    c.s.attr = *attr;
    // The remainder was built up at the old rates and would shift the first choice at the new
    // ones.
    c.acc = 0;
    return HI_SUCCESS;
  });
}

HI_S32 HI_MPI_VENC_RequestIDR(HI_S32 chn, HI_BOOL instant) {
  (void)instant;
  // Just sets a flag, so several requests before the next encoded picture give a single IDR frame.
  return WithChn(chn, Kind::H264, [](Chn& c) { c.s.idr = true; return HI_SUCCESS; });
}

HI_S32 HI_MPI_VENC_GetJpegParam(HI_S32 chn, VENC_PARAM_JPEG_S* param) {
  if (!param) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  return WithChn(chn, Kind::Jpeg, [&](Chn& c) { *param = c.s.jpeg; return HI_SUCCESS; });
}

HI_S32 HI_MPI_VENC_SetJpegParam(HI_S32 chn, const VENC_PARAM_JPEG_S* param) {
  if (!param) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  if (param->u32Qfactor < 1 || param->u32Qfactor > 99) return Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
  return WithChn(chn, Kind::Jpeg, [&](Chn& c) { c.s.jpeg = *param; return HI_SUCCESS; });
}

HI_S32 HI_MPI_VENC_GetRefParam(HI_S32 chn, VENC_PARAM_REF_S* param) {
  if (!param) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  return WithChn(chn, Kind::Any, [&](Chn& c) { *param = c.s.ref; return HI_SUCCESS; });
}

HI_S32 HI_MPI_VENC_SetRefParam(HI_S32 chn, const VENC_PARAM_REF_S* param) {
  if (!param) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  // A base of at least 1 keeps the period from being 0 where Encode divides by it.
  if (param->u32Base < 1 || param->u32Base > 255 || param->u32Enhance > 255)
    return Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
  return WithChn(chn, Kind::H264, [&](Chn& c) { c.s.ref = *param; return HI_SUCCESS; });
}

HI_S32 HI_MPI_VENC_GetRcParam(HI_S32 chn, VENC_RC_PARAM_S* param) {
  if (!param) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  return WithChn(chn, Kind::Any, [&](Chn& c) { *param = c.rc; return HI_SUCCESS; });
}

HI_S32 HI_MPI_VENC_SetRcParam(HI_S32 chn, const VENC_RC_PARAM_S* param) {
  if (!param) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  for (HI_U32 i = 0; i < 12; ++i)
    if (param->u32ThrdI[i] > 255 || param->u32ThrdP[i] > 255) return Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
  return WithChn(chn, Kind::Any, [&](Chn& c) -> HI_S32 {
    // These limits depend on the channel's current mode, so they are checked inside the call,
    // under the lock, and not with the thresholds above.
    if (c.s.attr.stRcAttr.enRcMode == VENC_RC_MODE_H264CBR) {
      const auto& p = param->stParamH264Cbr;
      if (p.u32MinIprop > p.u32MaxIprop || p.u32MaxQp > 51 || p.u32MinQp > p.u32MaxQp || p.u32MaxIQp > 51 ||
          p.u32MinIQp > p.u32MaxIQp)
        return Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
    }
    c.rc = *param;
    return HI_SUCCESS;
  });
}

HI_S32 HI_MPI_VENC_GetH264Dblk(HI_S32 chn, VENC_PARAM_H264_DBLK_S* param) {
  if (!param) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  return WithChn(chn, Kind::Any, [&](Chn& c) { *param = c.s.dblk; return HI_SUCCESS; });
}

HI_S32 HI_MPI_VENC_SetH264Dblk(HI_S32 chn, const VENC_PARAM_H264_DBLK_S* param) {
  if (!param) return Err(HI_ID_VENC, EN_ERR_NULL_PTR);
  // Both offsets are in half units from -6 to 6, the form x264 takes, so Open passes them on
  // unchanged.
  if (param->disable_deblocking_filter_idc > 2 || param->slice_alpha_c0_offset_div2 < -6 ||
      param->slice_alpha_c0_offset_div2 > 6 || param->slice_beta_offset_div2 < -6 || param->slice_beta_offset_div2 > 6)
    return Err(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
  return WithChn(chn, Kind::H264, [&](Chn& c) { c.s.dblk = *param; return HI_SUCCESS; });
}

// Still gives the last count after the channel is destroyed; a number out of range gives 0.
uint32_t MPP_SIM_GetReleaseCount(int vencChn) {
  std::lock_guard<std::mutex> lock(Lock());
  return vencChn >= 0 && vencChn < VENC_MAX_CHN_NUM ? s_released[vencChn] : 0;
}

// Starts a capture of the next frames, dropping one that is unfinished. Returns -1 for 0 frames or
// a channel that does not exist; the worker writes the file once the count is reached.
int MPP_SIM_CaptureEncoder(int chn, uint32_t frames) {
  std::lock_guard<std::mutex> lock(Lock());
  Chn* c = nullptr;
  if (frames == 0 || Find(chn, &c) != HI_SUCCESS) return -1;
  c->capture.clear();
  c->capLeft = frames;
  // TakeCapture waits for an IDR frame, which without this request could be a whole GOP away.
  if (IsH264(c->s.attr)) c->s.idr = true;
  return 0;
}
