// Snapshots and the EXIF header (see media_snap.h).
//
// Every snapshot runs the same frame under the snapshot semaphore: bind the
// processing channel to the JPEG channel, ask for exactly one picture, wait
// up to 2 s for it, take it, let the caller use the packs, release, stop
// and unbind. A picture that was never taken is reported as a failure.
#include "media/media_snap.h"

#include <poll.h>
#include <semaphore.h>
#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/aud_play.h"
#include "media/media_ctrl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "media/media_venc.h"
#include "media/media_vid.h"
#include "media/mem_pool.h"
#include "platform/board.h"
#include "platform/mpp/mpp_sys.h"
#include "platform/mpp/mpp_venc.h"
#include "runtime/bsp_msg.h"
#include "runtime/bsp_msg_id.h"
#include "runtime/bsp_time.h"

namespace {

constexpr u32 kSnapVpssChn = 0;
constexpr u32 kPreviewVpssChn = 2;
constexpr u32 kPreviewPicSize = 6;  // 320 x 240
constexpr u32 kPreviewQuality = 90;
constexpr int kPicWaitMs = 2000;
constexpr u32 kPreviewFileBufSize = 32768;
constexpr u32 kMaxEvent = 15;
constexpr u32 kAppSnapEvent = 3;
constexpr u32 kExifMakerOff = 114;
constexpr u32 kExifModelOff = 130;
constexpr u32 kExifTimeOff1 = 146;
constexpr u32 kExifTimeOff2 = 166;
const char kMaker[] = "Nelo Technology";
const char kModel[] = "Zolva Tarn2";

#define SNAP_PRT(fn, ...)                    \
  do {                                       \
    std::printf("[%s]-%d: ", fn, __LINE__);  \
    std::printf(__VA_ARGS__);                \
  } while (0)

// The header template, laid out as its table gives it.
struct ExifTemplate {
  u8 b[MEDIA_EXIF_LEN] = {};
  u32 at = 0;
  void Put(std::initializer_list<u8> bytes) {
    for (u8 v : bytes) b[at++] = v;
  }
  void Text(const char* s, u32 size) {
    std::memset(b + at, 0, size);
    std::memcpy(b + at, s, std::strlen(s));
    at += size;
  }
  void U16(u32 v) { Put({static_cast<u8>(v >> 8), static_cast<u8>(v)}); }
  void U32(u32 v) { Put({static_cast<u8>(v >> 24), static_cast<u8>(v >> 16), static_cast<u8>(v >> 8), static_cast<u8>(v)}); }
  // A directory entry: tag, type, count and value/offset word.
  void Entry(u32 tag, u32 type, u32 count, u32 value) {
    U16(tag);
    U16(type);
    U32(count);
    U32(value);
  }
  // An entry whose value bytes sit left-justified in the value word.
  void EntryBytes(u32 tag, u32 type, u32 count, std::initializer_list<u8> v) {
    U16(tag);
    U16(type);
    U32(count);
    u32 n = 0;
    for (u8 x : v) b[at + n++] = x;
    at += 4;
  }
  ExifTemplate() {
    Put({0xFF, 0xD8});
    Put({0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    Put({0xFF, 0xE1});
    U16(0x0170);
    Put({'E', 'x', 'i', 'f', 0x00, 0x00});
    Put({'M', 'M', 0x00, 0x2A});
    U32(8);
    U16(4);
    Entry(0x010F, 2, 16, 0x54);
    Entry(0x0110, 2, 16, 0x64);
    Entry(0x8825, 4, 1, 0x9C);
    Entry(0x8769, 4, 1, 0x3A);
    U16(2);  // the EXIF directory follows at once, without a next-directory word
    Entry(0x9003, 2, 20, 0x74);
    Entry(0x9004, 2, 20, 0x88);
    Text(kMaker, 16);
    Text(kModel, 16);
    Text("0000:00:00 00:00:00", 20);
    Text("0000:00:00 00:00:00", 20);
    U16(9);
    EntryBytes(0x0000, 1, 4, {0x02, 0x02, 0x00, 0x00});
    EntryBytes(0x0001, 2, 2, {0xAA, 0x00});
    Entry(0x0002, 5, 3, 0x010E);
    EntryBytes(0x0003, 2, 2, {0xAA, 0x00});
    Entry(0x0004, 5, 3, 0x0126);
    Entry(0x0007, 5, 3, 0x013E);
    EntryBytes(0x0009, 2, 2, {0xAA, 0x00});
    Entry(0x0012, 2, 7, 0x0156);
    Entry(0x001D, 2, 11, 0x015D);
    U32(0);
    for (u32 denom : {1u, 1u, 100000u, 1u, 1u, 100000u, 1u, 1u, 1000u}) {
      U32(0xAAAAAAAA);
      U32(denom);
    }
    Text("WGS-84", 7);
    for (int i = 0; i < 10; ++i) Put({0xAA});
    Put({0x00});
  }
};

ExifTemplate s_exif;
sem_t s_snapSem;
std::once_flag s_semOnce;
bool s_semOk = false;
u8 s_previewFileBuf[kPreviewFileBufSize];

// One picture of vencChn fed by vpssChn, under the semaphore; `use` gets the
// taken stream and answers whether its own work succeeded. true when the
// picture was taken and used.
bool SnapFrame(const char* fn, u32 vencChn, u32 vpssChn, const std::function<bool(const VENC_STREAM_S&)>& use) {
  if (!s_semOk || sem_wait(&s_snapSem) != 0) SNAP_PRT(fn, "ERROR: Sem Wait Err! (Sem=%p)\n", static_cast<void*>(&s_snapSem));
  bool ok = false;
  const HI_S32 chn = static_cast<HI_S32>(vencChn);
  if (SAMPLE_COMM_VENC_BindVpss(vencChn, 0, vpssChn) != 0) {
    SNAP_PRT(fn, "SAMPLE_COMM_VENC_BindVpss failed!\n");
  } else {
    VENC_RECV_PIC_PARAM_S recv{1};
    HI_S32 r = HI_MPI_VENC_StartRecvPicEx(chn, &recv);
    if (r != HI_SUCCESS) {
      SNAP_PRT(fn, "HI_MPI_VENC_StartRecvPic faild with%#x!\n", static_cast<u32>(r));
    } else {
      const HI_S32 fd = HI_MPI_VENC_GetFd(chn);
      pollfd pfd{fd, POLLIN, 0};
      const int pr = fd < 0 ? -1 : poll(&pfd, 1, kPicWaitMs);
      VENC_CHN_STAT_S stat{};
      if (fd < 0) {
        SNAP_PRT(fn, "HI_MPI_VENC_GetFd faild with%#x!\n", static_cast<u32>(fd));
      } else if (pr < 0) {
        SNAP_PRT(fn, "snap select failed!\n");
      } else if (pr == 0) {
        SNAP_PRT(fn, "snap time out!\n");
      } else if ((r = HI_MPI_VENC_Query(chn, &stat)) != HI_SUCCESS) {
        SNAP_PRT(fn, "HI_MPI_VENC_Query failed with %#x!\n", static_cast<u32>(r));
      } else {
        std::vector<VENC_PACK_S> packs(stat.u32CurPacks);
        VENC_STREAM_S st{};
        st.pstPack = packs.data();
        st.u32PackCount = stat.u32CurPacks;
        if (packs.empty()) {
          SNAP_PRT(fn, "malloc memory failed!\n");
        } else if ((r = HI_MPI_VENC_GetStream(chn, &st, -1)) != HI_SUCCESS) {
          SNAP_PRT(fn, "HI_MPI_VENC_GetStream failed with %#x!\n", static_cast<u32>(r));
        } else {
          ok = use(st);
          if ((r = HI_MPI_VENC_ReleaseStream(chn, &st)) != HI_SUCCESS)
            SNAP_PRT(fn, "HI_MPI_VENC_ReleaseStream failed with %#x!\n", static_cast<u32>(r));
        }
      }
      if ((r = HI_MPI_VENC_StopRecvPic(chn)) != HI_SUCCESS)
        SNAP_PRT(fn, "HI_MPI_VENC_StopRecvPic failed with %#x!\n", static_cast<u32>(r));
    }
    if (SAMPLE_COMM_VENC_UnBindVpss(vencChn, 0, vpssChn) != 0) SNAP_PRT(fn, "SAMPLE_COMM_VENC_UnBindVpss failed!\n");
  }
  if (!s_semOk || sem_post(&s_snapSem) != 0) SNAP_PRT(fn, "ERROR: Sem Post Err! (Sem=%p)\n", static_cast<void*>(&s_snapSem));
  return ok;
}

const u8* PackData(const VENC_PACK_S& p) { return p.pu8Addr + p.u32Offset; }
u32 PackLen(const VENC_PACK_S& p) { return p.u32Len - p.u32Offset; }

u32 PicLen(const VENC_STREAM_S& st) {
  u32 len = 0;
  for (u32 i = 0; i < st.u32PackCount; ++i) len += PackLen(st.pstPack[i]);
  return len;
}

void CopyPacks(const VENC_STREAM_S& st, u8* out) {
  for (u32 i = 0; i < st.u32PackCount; ++i) {
    std::memcpy(out, PackData(st.pstPack[i]), PackLen(st.pstPack[i]));
    out += PackLen(st.pstPack[i]);
  }
}

// The header replaces the encoder's own SOI + APP0 only when the first pack
// really starts with them; otherwise the picture is kept whole.
bool HasJfifPrefix(const VENC_STREAM_S& st) {
  static const u8 kPrefix[6] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  return st.u32PackCount > 0 && PackLen(st.pstPack[0]) >= MEDIA_JPEG_PREFIX_LEN &&
         std::memcmp(PackData(st.pstPack[0]), kPrefix, sizeof kPrefix) == 0;
}

// Creates a JPEG channel fed by a processing channel at the picture size
// code and sets its quality: 0 or -1.
i32 StartSnapChn(u32 vencChn, u32 vpssChn, u32 picSize, u32 quality, const char* sizeFmt) {
  const char* fn = "media_snap_Init";
  SIZE_S size{};
  if (SAMPLE_COMM_SYS_GetPicSize(s_MediaCfg.ulNorm, picSize, &size) != HI_SUCCESS) {
    SNAP_PRT(fn, "SAMPLE_COMM_SYS_GetPicSize failed!\n");
    return -1;
  }
  if (size.u32Width == 0 || size.u32Height == 0) {
    SNAP_PRT(fn, "SAMPLE_COMM_SYS_GetPicSize DIS_DELTA invalid!\n");
    return -1;
  }
  std::printf(sizeFmt, static_cast<int>(size.u32Width), static_cast<int>(size.u32Height));
  if (MEDIA_StartSnapVpssChn(vpssChn, size.u32Width, size.u32Height) != HI_SUCCESS) {
    SNAP_PRT(fn, "Enable vpss chn(%d) failed!\n", static_cast<int>(vpssChn));
    return -1;
  }
  u32 wh[2] = {size.u32Width, size.u32Height};
  if (SAMPLE_COMM_VENC_SnapStart(vencChn, wh) != 0) {
    SNAP_PRT(fn, "Start snap failed!\n");
    return -1;
  }
  VENC_PARAM_JPEG_S jpeg{};
  if (HI_MPI_VENC_GetJpegParam(static_cast<HI_S32>(vencChn), &jpeg) != HI_SUCCESS) {
    SNAP_PRT(fn, "Cfg failed!\n");
    return -1;
  }
  jpeg.u32Qfactor = quality;
  if (HI_MPI_VENC_SetJpegParam(static_cast<HI_S32>(vencChn), &jpeg) != HI_SUCCESS) {
    SNAP_PRT(fn, "Cfg failed!\n");
    return -1;
  }
  return 0;
}

u32 DiskUseable() { return MEDIA_Peers().pfGetDiskUseable(); }

}  // namespace

i32 Jpeg_GetExifData(u8** exif, u32* length) {
  char t[16] = {};
  if (BSP_GetLocalTimeInStr(t) == 0 && std::strlen(t) == 14) {
    char text[20];
    std::snprintf(text, sizeof text, "%.4s:%.2s:%.2s %.2s:%.2s:%.2s", t, t + 4, t + 6, t + 8, t + 10, t + 12);
    std::printf("Jpeg_GetExifData szTime:%s -> %s\n", t, text);
    std::memcpy(s_exif.b + kExifTimeOff1, text, 19);
    std::memcpy(s_exif.b + kExifTimeOff2, text, 19);
  }
  std::printf("%s %d\n", "Jpeg_GetExifData", __LINE__);
  std::memcpy(s_exif.b + kExifMakerOff, kMaker, 15);
  std::memcpy(s_exif.b + kExifModelOff, kModel, 11);
  if (exif) *exif = s_exif.b;
  if (length) *length = MEDIA_EXIF_LEN;
  return 0;
}

i32 media_snap_Init() {
  std::call_once(s_semOnce, [] { s_semOk = sem_init(&s_snapSem, 0, 1) == 0; });
  if (!s_semOk) {
    std::printf("ERROR: Sem Init Err! (Sem=%p)\n", static_cast<void*>(&s_snapSem));
    return -1;
  }
  if (StartSnapChn(MEDIA_VENC_SNAP, kSnapVpssChn, s_MediaCfg.ulViPicSize,
                   s_MediaCfg.ulJpegQuality ? s_MediaCfg.ulJpegQuality : 99, "snap:w(%d) H(%d)\n") != 0)
    return -1;
  return StartSnapChn(MEDIA_VENC_PREVIEW, kPreviewVpssChn, kPreviewPicSize, kPreviewQuality,
                      "PreViewSnap:w(%d) H(%d)\n");
}

i32 media_Snap(u32 event, u32 param) {
  if (event > kMaxEvent) return -1;
  if (DiskUseable() == 0 && event != kAppSnapEvent) {
    aud_play_Request(AUD_RES_NO_CARD);
    return -1;
  }
  const u32 mode = g_MediaInfo.ulProcessMode;
  if (mode == MEDIA_PROC_PLAYBACK || mode == MEDIA_PROC_DOWNLOAD) {
    aud_play_Request(AUD_RES_EVT_REFUSED);
    return -1;
  }
  const bool ok = SnapFrame("media_Snap", MEDIA_VENC_SNAP, kSnapVpssChn, [&](const VENC_STREAM_S& st) {
    const bool splice = HasJfifPrefix(st);
    const u32 picLen = PicLen(st);
    const u32 size = splice ? picLen + MEDIA_EXIF_LEN - MEDIA_JPEG_PREFIX_LEN : picLen;
    MEM_S_FRAME_NODE* node = nullptr;
    const i32 ret = MEM_GetMem(MEM_DEV_ENC, DEV_RES_JPEG, size, &node);
    if (ret != 0) {
      std::printf("MEM_GetMem ResType(%d), ulSize(%d), ret(%d)\n", DEV_RES_JPEG, static_cast<int>(size), ret);
      return false;
    }
    aud_play_Request(AUD_RES_SNAP);
    u8* out = node->pData;
    if (splice) {
      u8* exif = nullptr;
      u32 exifLen = 0;
      Jpeg_GetExifData(&exif, &exifLen);
      std::memcpy(out, exif, exifLen);
      out += exifLen;
      const VENC_PACK_S& first = st.pstPack[0];
      std::memcpy(out, PackData(first) + MEDIA_JPEG_PREFIX_LEN, PackLen(first) - MEDIA_JPEG_PREFIX_LEN);
      out += PackLen(first) - MEDIA_JPEG_PREFIX_LEN;
      VENC_STREAM_S rest = st;
      rest.pstPack = st.pstPack + 1;
      rest.u32PackCount = st.u32PackCount - 1;
      CopyPacks(rest, out);
    } else {
      CopyPacks(st, out);
    }
    struct timeval tv {};
    BSP_GetTimeOfDay(&tv, nullptr);
    node->ulLen = size;
    node->enResType = DEV_RES_JPEG;
    node->ulEventId = event;
    node->ulEventParam = param;
    node->slSec = static_cast<i32>(tv.tv_sec);
    node->slUsec = static_cast<i32>(tv.tv_usec);
    if (event == kAppSnapEvent) {
      std::printf("SendMessage  time = %d!\r\n", static_cast<int>(MEM_GetCurTimeUs()));
      if (SendMessage(BSP_QUEUE_MMC, BSP_QUEUE_WEB, MMC_APP_SNAP, kAppSnapEvent, BSP_PtrToWord(node), 0) == 0) {
        std::printf("Send appSnap OK!");
      } else {
        std::printf("Send appSnap failed!");
        MEM_FreeMem(node);
        return false;
      }
    } else if (MEM_SendMem(MEM_DEV_ENC, node) != 0) {
      MEM_FreeMem(node);
    }
    return true;
  });
  return ok ? 0 : -1;
}

i32 media_QuickSnap(const char* dirName) {
  if (!dirName || DiskUseable() == 0) return -1;
  const bool ok = SnapFrame("media_QuickSnap", MEDIA_VENC_PREVIEW, kPreviewVpssChn, [&](const VENC_STREAM_S& st) {
    const u32 len = PicLen(st);
    if (len > kPreviewFileBufSize) {
      std::printf("[%s] picture of %u bytes above the file buffer\n", "media_QuickSnap", len);
      return false;
    }
    char t[16] = {};
    if (BSP_GetLocalTimeInStr(t) != 0) return false;
    char path[256];
    std::snprintf(path, sizeof path, "%s/%s/%s.jpg", "/tmp", dirName, t);
    FILE* f = std::fopen(BOARD_Path(path).c_str(), "wb");
    if (!f) {
      std::printf("??open file[%s] failed!\n", path);
      return false;
    }
    CopyPacks(st, s_previewFileBuf);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool written = std::fwrite(s_previewFileBuf, 1, len, f) == len;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::fclose(f) == 0 && written;
  });
  return ok ? 0 : -1;
}

i32 media_PreviewSnap(const char* name) {
  if (!name || std::strlen(name) > MEDIA_PREVIEW_NAME_MAX || DiskUseable() == 0) return -1;
  const bool ok = SnapFrame("media_PreviewSnap", MEDIA_VENC_PREVIEW, kPreviewVpssChn, [&](const VENC_STREAM_S& st) {
    const u32 len = PicLen(st);
    MEM_S_FRAME_NODE* node = nullptr;
    const i32 ret = MEM_GetMem(MEM_DEV_ENC, DEV_RES_PREVIEW_JPG, len, &node);
    if (ret != 0) {
      std::printf("[%s %d] MEM_GetMem(%d) error,(%s) ret(%d)\n", "media_PreviewSnap", __LINE__, static_cast<int>(len),
                  name, ret);
      return false;
    }
    CopyPacks(st, node->pData);
    node->ulLen = len;
    node->enResType = DEV_RES_PREVIEW_JPG;
    // The writer releases the node, also when it refuses it.
    return MEDIA_Peers().pfWriteFileToSdCard(node, DEV_RES_NONE, name, 0) == 0;
  });
  return ok ? 0 : -1;
}
