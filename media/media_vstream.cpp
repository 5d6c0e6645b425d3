// The video stream thread "MediaVid": waits on the encoder channels'
// descriptors, copies each H.264 frame once into a media buffer behind the
// live stream header, stamps it from the software clock and routes it.
//
// The clock: base seconds plus a running microsecond count, read from the
// wall clock every g_slRecFrmRate counted frames and advanced by
// 1/g_slRecFrmRate s per counted frame in between. Counted are main-stream
// frames, and sub-stream frames while no card is usable.
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "media/media_venc.h"
#include "media/mem_pool.h"
#include "media/vid_mode.h"
#include "platform/mpp/mpp_venc.h"
#include "runtime/bsp_time.h"

namespace {

constexpr u32 kMaxChannels = 15;
constexpr int kWaitMs = 2000;
constexpr i64 kUsPerSec = 1000000;

struct Clock {
  i32 baseSec = 0;
  i32 runUs = 0;  // may exceed a second between reads
  i32 counter = 0;
};

// The last stamp handed out, over every generation of the thread, so that
// a re-read of the clock never steps a stream back by less than a second
// (recording orders frames by these stamps; a real clock change, a jump of
// a second or more, is kept as it is).
i64 s_lastStampUs = 0;
std::atomic<u32> s_kbps[2];
u64 s_bytes[2];

i64 StampUs(const Clock& c) { return static_cast<i64>(c.baseSec) * kUsPerSec + c.runUs; }

void ReadClock(Clock* c, i32 rate) {
  struct timeval tv {};
  BSP_GetTimeOfDay(&tv, nullptr);
  i64 now = static_cast<i64>(tv.tv_sec) * kUsPerSec + tv.tv_usec;
  if (s_lastStampUs > 0 && now <= s_lastStampUs && s_lastStampUs - now < kUsPerSec)
    now = s_lastStampUs + kUsPerSec / std::max(rate, 1);
  c->baseSec = static_cast<i32>(now / kUsPerSec);
  c->runUs = static_cast<i32>(now % kUsPerSec);
}

// One counted frame: re-read the clock at the rate, else advance it.
void ClockStep(Clock* c) {
  const i32 rate = std::max<i32>(g_slRecFrmRate, 1);
  if (++c->counter >= rate) {
    ReadClock(c, rate);
    for (u32 s = 0; s < 2; ++s) {
      s_kbps[s] = static_cast<u32>(s_bytes[s] * 8 / 1000);
      s_bytes[s] = 0;
    }
    MEDIA_Peers().pfOsdShowTime(static_cast<u32>(c->baseSec));
    c->counter = 0;
  } else {
    c->runUs = static_cast<i32>(static_cast<double>(c->runUs) + 1000000.0 / rate);
  }
  if (static_cast<i32>(g_SensorFps.load()) != rate || c->counter % 5 == 0) MEDIA_Peers().pfIqAdjust();
}

// Copies a taken frame into a pool buffer and routes it; the frame stays
// with the caller, who releases it to the platform.
void Deliver(u32 chn, const VENC_STREAM_S& st, const Clock& c, u32 width, u32 height) {
  u32 len = 0;
  for (u32 i = 0; i < st.u32PackCount; ++i) len += st.pstPack[i].u32Len - st.pstPack[i].u32Offset;
  s_bytes[chn == 0 ? 0 : 1] += len;
  const u32 type = chn == 0 ? DEV_RES_VIDEO_BIG : DEV_RES_VIDEO_SMALL;
  MEM_S_FRAME_NODE* node = nullptr;
  i32 ret = MEM_GetMem(MEM_DEV_ENC, type, len + g_ulVideoDataReservedForApp, &node);
  if (ret != 0) {
    std::printf("??MEM_GetMem ChaNo(%d) ResType(%d), ulSize(%d), ret(%d)\n", static_cast<int>(chn),
                static_cast<int>(type), static_cast<int>(len), ret);
    return;
  }
  u8* out = node->pData + g_ulVideoDataReservedForApp;
  for (u32 i = 0; i < st.u32PackCount; ++i) {
    const VENC_PACK_S& p = st.pstPack[i];
    std::memcpy(out, p.pu8Addr + p.u32Offset, p.u32Len - p.u32Offset);
    out += p.u32Len - p.u32Offset;
  }
  const i64 stamp = StampUs(c);
  s_lastStampUs = std::max(s_lastStampUs, stamp);
  const u32 refType = st.stH264Info.enRefType;
  node->ulLen = len;
  node->enResType = type;
  node->slSec = static_cast<i32>(stamp / kUsPerSec);
  node->slUsec = static_cast<i32>(stamp % kUsPerSec);
  node->ulPSlice = st.u32PackCount > 0 && st.pstPack[0].DataType.enH264EType == H264E_NALU_PSLICE ? 1 : 0;
  node->ulWidth = width;
  node->ulHeight = height;
  node->ulFrmType = refType <= 2 ? refType : 3;
  MEDIA_FillStreamHead(node->pData, refType, len);
  if (MEM_SendMem(MEM_DEV_ENC, node) != 0) MEM_FreeMem(node);
}

}  // namespace

u32 MEDIA_GetStreamKbps(u32 stream) { return stream < 2 ? s_kbps[stream].load() : 0; }

i32 SAMPLE_COMM_VENC_GetVencStreamProc(const MEDIA_S_VID_THREAD_ARG* arg) {
  const u32 count = arg ? arg->ulChnCnt : 0;
  if (count > kMaxChannels) {
    MEDIA_VENC_PRT("input count invaild\n");
    return 0;
  }
  Clock clock;
  ReadClock(&clock, std::max<i32>(g_slRecFrmRate, 1));
  u32 width = 0, height = 0;
  VID_GetPicSize(s_MediaCfg.ulMainPicSize, &width, &height);
  std::vector<pollfd> fds(count + 1);
  for (u32 i = 0; i < count; ++i) {
    HI_S32 fd = HI_MPI_VENC_GetFd(static_cast<HI_S32>(i));
    if (fd < 0) {
      MEDIA_VENC_PRT("HI_MPI_VENC_GetFd failed with %#x!\n", static_cast<u32>(fd));
      return 0;
    }
    fds[i] = pollfd{fd, POLLIN, 0};
  }
  // The stop descriptor ends the wait at once when the platform goes down.
  fds[count] = pollfd{MEDIA_StopFd(), POLLIN, 0};
  // Sized from each frame's pack count; grows only for a larger frame.
  std::vector<VENC_PACK_S> packs(6);

  while (MEDIA_IsRunning() == 1) {
    int r = poll(fds.data(), fds.size(), kWaitMs);
    if (r < 0) continue;
    if (r == 0) {
      clock.counter = std::max<i32>(g_slRecFrmRate, 1);
      continue;
    }
    if (MEDIA_IsRunning() != 1) break;
    g_MediaInfo.ulStreamAlive = 1;
    for (u32 chn = 0; chn < count; ++chn) {
      if (!(fds[chn].revents & POLLIN)) continue;
      VENC_CHN_STAT_S stat{};
      HI_S32 ret = HI_MPI_VENC_Query(static_cast<HI_S32>(chn), &stat);
      if (ret != HI_SUCCESS) {
        MEDIA_VENC_PRT("HI_MPI_VENC_Query chn[%d] failed with %#x!\n", static_cast<int>(chn), static_cast<u32>(ret));
        break;
      }
      if (stat.u32CurPacks == 0) {
        MEDIA_VENC_PRT("NOTE: Current  frame is NULL!\n");
        continue;
      }
      if (packs.size() < stat.u32CurPacks) packs.resize(stat.u32CurPacks);
      VENC_STREAM_S st{};
      st.pstPack = packs.data();
      st.u32PackCount = stat.u32CurPacks;
      ret = HI_MPI_VENC_GetStream(static_cast<HI_S32>(chn), &st, -1);
      if (ret != HI_SUCCESS) {
        MEDIA_VENC_PRT("HI_MPI_VENC_GetStream (%d) failed with %#x!\n", static_cast<int>(chn), static_cast<u32>(ret));
        break;
      }
      if (chn == MEDIA_VENC_MAIN || MEDIA_Peers().pfGetDiskUseable() == 0) ClockStep(&clock);
      Deliver(chn, st, clock, width, height);
      ret = HI_MPI_VENC_ReleaseStream(static_cast<HI_S32>(chn), &st);
      if (ret != HI_SUCCESS) {
        MEDIA_VENC_PRT("HI_MPI_VENC_ReleaseStream (%d) failed with %#x!\n", static_cast<int>(chn), static_cast<u32>(ret));
        break;
      }
    }
  }
  return 0;
}
