// The "media" debug-shell group: engineers read and change encoder, ISP,
// processing and overlay settings of the running camera, read and write
// image-sensor registers, play prompts, restart the media platform and
// switch the video mode. Except where a command says so, nothing goes
// through the parameter bus and nothing is saved. Arguments arrive
// upper-cased; numbers are decimal unless a command takes hexadecimal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "datm/datm_param.h"
#include "datm/datm_provider.h"
#include "media/aud_play.h"
#include "media/media_ctrl.h"
#include "media/media_encctl.h"
#include "media/media_info.h"
#include "media/media_peers.h"
#include "media/media_speech.h"
#include "media/media_shell.h"
#include "media/media_vid.h"
#include "media/vid_mode.h"
#include "media/vid_tune.h"
#include "platform/mpp/mpp.h"
#include "sensor/ov4689.h"
#include "shell/debug_cmd.h"
#include "shell/debug_reply.h"

namespace {

// The JPEG commands take no channel argument because both work on this one encoder channel;
// channels 0 and 1 are the two video streams that Stream() accepts.
constexpr HI_S32 kJpegChn = 2;

// A whole hexadecimal argument, "0X" optional.
bool Hex(const char* s, u32* out) {
  // An empty string has to be refused here, since strtoul would return 0 for it with end on the
  // terminator, and it would pass as a valid zero.
  if (!s || !*s) return false;
  char* end = nullptr;
  // With base 16, strtoul itself skips an optional "0X", so "0X1F" and "1F" both give 31.
  const unsigned long v = std::strtoul(s, &end, 16);
  // A character left at end means the argument was not wholly hexadecimal: "1G" stops at the G.
  // The minus sign needs its own test because strtoul accepts it and wraps the value, and the
  // range test matters where unsigned long is wider than 32 bits.
  if (*end || s[0] == '-' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<u32>(v);
  return true;
}

// The first n arguments as decimals into out; false when there are fewer
// or one is not a number.
bool Args(u32 argc, char** argv, u32 n, i32* out) {
  // Extra arguments are accepted here, so handlers that need an exact count compare argc
  // themselves. On false, out may be partly or wholly unset, which is why callers put Args first
  // in an && chain, or return at once, before reading the numbers.
  if (argc < n) return false;
  for (u32 i = 0; i < n; ++i)
    if (!DEBUG_ParseI32(argv[i], &out[i])) return false;
  return true;
}

// Stream 0 is the big stream and 1 the small one, as GetRcAttrProc prints them. Several handlers
// pass the same number to the platform as the encoder channel, so this check also bounds the
// channel.
bool Stream(i32 s) { return s == 0 || s == 1; }

// ---- encoder ----

u32 SetRefModeProc(u32 argc, char** argv, u32 sock) {
  i32 a[4];
  if (argc != 4 || !Args(argc, argv, 4, a)) return 1;
  // The braces fill the fields in declaration order: base, enhance, then the prediction switch,
  // where any non-zero fourth argument counts as on. "0 1 2 1" therefore sets channel 0 to base 1,
  // enhance 2, prediction enabled.
  VENC_PARAM_REF_S ref{static_cast<HI_U32>(a[1]), static_cast<HI_U32>(a[2]), a[3] ? HI_TRUE : HI_FALSE};
  if (HI_MPI_VENC_SetRefParam(a[0], &ref) != HI_SUCCESS) return static_cast<u32>(-1);
  // The reply echoes the numbers as typed; it does not read the setting back. GetRefModeProc does
  // that.
  DEBUG_Replyf(sock, " Chn(%d) base(%d) eh(%d) enpre(%d)", a[0], a[1], a[2], a[3]);
  DEBUG_Reply(sock, "Test Ok");
  return 0;
}

u32 GetRefModeProc(u32 argc, char** argv, u32 sock) {
  i32 chn;
  if (argc != 1 || !DEBUG_ParseI32(argv[0], &chn)) {
    DEBUG_Reply(sock, "Param error");
    return 1;
  }
  VENC_PARAM_REF_S ref{};
  if (HI_MPI_VENC_GetRefParam(chn, &ref) != HI_SUCCESS) {
    DEBUG_Reply(sock, "Test fail");
    return static_cast<u32>(-1);
  }
  DEBUG_Replyf(sock, "VencChn(%d) base(%d) eh(%d) enpre(%d)\n", chn, ref.u32Base, ref.u32Enhance, ref.bEnablePred);
  return 0;
}

// This command goes through the parameter bus instead of calling the encoder. The first argument
// selects the form: 0 with a value updates the picture-size parameter, 1 queries it, and anything
// else, including 0 without a value, is answered with "Invalid param".
u32 SwitchVidStmProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  // The provider calls take parallel arrays of ids, value pointers and byte lengths; here each has
  // a single entry, matching the count of 1 passed with them.
  u32 id[1] = {DATM_ID_MEDIA_PICSIZE};
  if (argc == 2 && Args(argc, argv, 2, a) && a[0] == 0) {
    u32 value = static_cast<u32>(a[1]);
    void* values[1] = {&value};
    const u32 len[1] = {sizeof value};
    const u32 r = DATM_UpdateProvider(1, id, values, len);
    if (r == 0) DEBUG_Reply(sock, "Update param ok!\n");
    else DEBUG_Replyf(sock, "update provider failed = %d\n", static_cast<int>(r));
    // A provider failure is reported in the reply text with its code, and the command still
    // returns 0; 1 is kept for arguments that fit neither form.
    return 0;
  }
  if (argc >= 1 && DEBUG_ParseI32(argv[0], &a[0]) && a[0] == 1) {
    u32 value = 0;
    void* bufs[1] = {&value};
    const u32 len[1] = {sizeof value};
    const u32 r = DATM_QueryProvider(1, id, bufs, len);
    if (r == 0) DEBUG_Replyf(sock, "Query param:%d\n", static_cast<int>(value));
    else DEBUG_Replyf(sock, "query provider failed = %d\n", static_cast<int>(r));
    return 0;
  }
  DEBUG_Reply(sock, "Invalid param\n");
  return 1;
}

u32 GetEncChnAttrProc(u32 argc, char** argv, u32 sock) {
  i32 s;
  u32 gop = 0, stat = 0, src = 0, dst = 0, br = 0, fl = 0;
  // The tests run from left to right, so the query is made only with a parsed stream number, and
  // the six outputs are printed only when it has succeeded.
  if (argc < 1 || !DEBUG_ParseI32(argv[0], &s) || QVCam_GetChnAttr(static_cast<u32>(s), &gop, &stat, &src, &dst, &br, &fl) != 0) {
    DEBUG_Reply(sock, "Cfg failed!");
    return 1;
  }
  DEBUG_Replyf(sock, "\nu32Gop : %d\nu32StatTime : %d\nu32ViFrmRate : %d\nfr32TargetFrmRate : %d\nu32BitRate : %d\n"
        "u32FluctuateLevel : %d\n",
        gop, stat, src, dst, br, fl);
  return 0;
}

// "Cfg OK!" for 0, else "Cfg failed!" and 1.
u32 CfgResult(u32 sock, bool ok) {
  DEBUG_Reply(sock, ok ? "Cfg OK!" : "Cfg failed!");
  return ok ? 0 : 1;
}

u32 SetDropFrmProc(u32 argc, char** argv, u32 sock) {
  i32 a[3];
  // The target rate must be 1 to 30 and the source rate above zero. "0 30 15" asks for stream 0 to
  // go from 30 frames to 15, while "0 30 0" is refused before QVCam_SetEncFrm is reached.
  const bool ok = Args(argc, argv, 3, a) && Stream(a[0]) && a[2] >= 1 && a[2] <= 30 && a[1] > 0 &&
                  QVCam_SetEncFrm(static_cast<u32>(a[0]), static_cast<u32>(a[1]), static_cast<u32>(a[2])) == 0;
  return CfgResult(sock, ok);
}

u32 SetGopProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  const bool ok = Args(argc, argv, 2, a) && a[1] > 0 && QVCam_SetGop(static_cast<u32>(a[0]), static_cast<u32>(a[1])) == 0;
  return CfgResult(sock, ok);
}

u32 ReqIdrProc(u32 argc, char** argv, u32 sock) {
  i32 s;
  return CfgResult(sock, argc >= 1 && DEBUG_ParseI32(argv[0], &s) && QVCam_ReqIdr(static_cast<u32>(s)) == 0);
}

// The meaning of the last two numbers depends on the mode, as the usage text shows: a level for
// CBR (0), or maximum and minimum QP for VBR (1). All five numbers are required in both modes,
// because Args asks for five.
u32 SetRcAttrProc(u32 argc, char** argv, u32 sock) {
  i32 a[5];
  const bool ok = Args(argc, argv, 5, a) && a[1] >= 0 && a[1] <= 1 && a[2] > 0 && a[3] >= 0 && a[4] >= 0 &&
                  QVCam_SetRc(static_cast<u32>(a[0]), static_cast<u32>(a[1]), static_cast<u32>(a[2]),
                              static_cast<u32>(a[3]), static_cast<u32>(a[4])) == 0;
  return CfgResult(sock, ok);
}

u32 GetRcAttrProc(u32 argc, char** argv, u32 sock) {
  i32 s;
  u32 mode = 0, br = 0, a = 0, b = 0;
  if (argc < 1 || !DEBUG_ParseI32(argv[0], &s) || QVCam_GetRc(static_cast<u32>(s), &mode, &br, &a, &b) != 0) {
    DEBUG_Reply(sock, "Cfg failed!");
    return 1;
  }
  // The last pair comes back in the order SetRcAttrProc takes it, so what Lvl/Qp means has to be
  // read together with the printed mode.
  DEBUG_Replyf(sock, "\n%s: \n\tMode(%d)\n\tBR(%d)\n\tLvl/Qp(%d %d)\n", s == 0 ? "BigStm" : "SmaStm", mode, br, a, b);
  return 0;
}

u32 SetJpegAttrProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  VENC_PARAM_JPEG_S p{};
  // The current parameters are read as the last step of the check, so a bad argument costs no
  // platform call and p is filled whenever ok is true. Only the two fields below are then
  // replaced; anything else in the structure is written back as it was read.
  bool ok = Args(argc, argv, 2, a) && a[0] >= 1 && a[0] <= 99 && a[1] >= 0 &&
            HI_MPI_VENC_GetJpegParam(kJpegChn, &p) == HI_SUCCESS;
  if (ok) {
    p.u32Qfactor = static_cast<HI_U32>(a[0]);
    p.u32MCUPerECS = static_cast<HI_U32>(a[1]);
    ok = HI_MPI_VENC_SetJpegParam(kJpegChn, &p) == HI_SUCCESS;
  }
  return CfgResult(sock, ok);
}

u32 GetJpegAttrProc(u32, char**, u32 sock) {
  VENC_PARAM_JPEG_S p{};
  if (HI_MPI_VENC_GetJpegParam(kJpegChn, &p) != HI_SUCCESS) return CfgResult(sock, false);
  DEBUG_Replyf(sock, "\nJpegAttr: \n\tQFactor(%d)\n\tmcuPerECS(%d)\n\t\n", p.u32Qfactor, p.u32MCUPerECS);
  return 0;
}

// Read-modify-write of one channel's rate-control parameters.
template <typename F>
bool ChangeRcParam(i32 stream, F change) {
  // The stream is checked before any platform call, so callers may pass the typed number straight
  // in.
  if (!Stream(stream)) return false;
  VENC_RC_PARAM_S p{};
  if (HI_MPI_VENC_GetRcParam(stream, &p) != HI_SUCCESS) return false;
  // The callback edits the freshly read parameters in place, so fields it leaves alone keep their
  // current values. If the read fails, the callback is not run and nothing is written.
  change(p);
  return HI_MPI_VENC_SetRcParam(stream, &p) == HI_SUCCESS;
}

// Shared body of the I-frame and P-frame threshold commands; iFrames selects which of the two
// tables is replaced, and the other goes back unchanged.
u32 ThrdSetProc(u32 argc, char** argv, u32 sock, bool iFrames) {
  i32 a[13];
  // Thirteen arguments are the stream followed by twelve thresholds, so argument i + 1 lands in
  // table entry i: a[1] goes to entry 0 and a[12] to entry 11. Args must come before
  // ChangeRcParam, because the callback reads the parsed numbers.
  const bool ok = argc == 13 && Args(argc, argv, 13, a) && ChangeRcParam(a[0], [&](VENC_RC_PARAM_S& p) {
                    for (u32 i = 0; i < 12; ++i) (iFrames ? p.u32ThrdI : p.u32ThrdP)[i] = static_cast<HI_U32>(a[i + 1]);
                  });
  DEBUG_Reply(sock, ok ? "Set OK!" : "Cfg failed!");
  return ok ? 0 : 1;
}
u32 ThrdISetProc(u32 argc, char** argv, u32 sock) { return ThrdSetProc(argc, argv, sock, true); }
u32 ThrdPSetProc(u32 argc, char** argv, u32 sock) { return ThrdSetProc(argc, argv, sock, false); }

u32 SetRcParamProc(u32 argc, char** argv, u32 sock) {
  i32 a[8];
  // The stream is tested here as well as in ChangeRcParam, because the channel is stopped before
  // that function runs and a bad number must not reach the stop call.
  if (argc != 8 || !Args(argc, argv, 8, a) || !Stream(a[0])) {
    DEBUG_Reply(sock, "Cfg failed!");
    return static_cast<u32>(-1);
  }
  // The channel takes new H.264 rate-control fields only between pictures.
  HI_MPI_VENC_StopRecvPic(a[0]);
  // The result is kept in ok instead of returning on failure, so that control always reaches the
  // restart below.
  const bool ok = ChangeRcParam(a[0], [&](VENC_RC_PARAM_S& p) {
    auto& c = p.stParamH264Cbr;
    c.u32MinIprop = static_cast<HI_U32>(a[1]);
    c.u32MaxIprop = static_cast<HI_U32>(a[2]);
    // Maximum QP comes before minimum QP in the arguments, the reverse of the Iprop pair above. "0
    // 1 20 45 22 2 0 20" sets the Iprop range to 1 to 20, the maximum QP to 45 and the minimum to
    // 22. The re-encode limit that GetRcParamProc prints is not among the arguments and keeps its
    // value.
    c.u32MaxQp = static_cast<HI_U32>(a[3]);
    c.u32MinQp = static_cast<HI_U32>(a[4]);
    c.s32IPQPDelta = a[5];
    c.s32QualityLevel = a[6];
    c.u32MinIQp = static_cast<HI_U32>(a[7]);
  });
  // Restarting must not depend on ok: a refused change would otherwise leave the stream stopped,
  // with no pictures being encoded.
  HI_MPI_VENC_StartRecvPic(a[0]);
  DEBUG_Reply(sock, ok ? "Set OK!" : "Cfg failed!");
  return ok ? 0 : static_cast<u32>(-1);
}

u32 GetRcParamProc(u32 argc, char** argv, u32 sock) {
  i32 s;
  VENC_RC_PARAM_S p{};
  if (argc < 1 || !DEBUG_ParseI32(argv[0], &s) || !Stream(s) || HI_MPI_VENC_GetRcParam(s, &p) != HI_SUCCESS) {
    DEBUG_Reply(sock, "Cfg failed!");
    return 1;
  }
  const HI_U32* i = p.u32ThrdI;
  const HI_U32* q = p.u32ThrdP;
  // The twelve entries of each table are printed in groups of five, five and two, in index order,
  // so they can be typed back to the ThrdI and ThrdP commands in the same sequence.
  DEBUG_Replyf(sock, "\n\tThrdI(%d %d %d %d %d, %d %d %d %d %d, %d %d)\n\tThrdP(%d %d %d %d %d, %d %d %d %d %d, %d %d)\n"
        "\tu32RowQpDelta(%d)\n\n",
        i[0], i[1], i[2], i[3], i[4], i[5], i[6], i[7], i[8], i[9], i[10], i[11], q[0], q[1], q[2], q[3], q[4], q[5],
        q[6], q[7], q[8], q[9], q[10], q[11], p.u32RowQpDelta);
  const auto& c = p.stParamH264Cbr;
  DEBUG_Replyf(sock, "H264CBR_Param:\n\t\n\tu32MinIprop(%d)\n\tu32MaxIprop(%d)\n\tu32MaxQp(%d)\n\tu32MinQp(%d)\n\ts32IPQPDelta(%d)\n"
        "\ts32QualityLevel(%d)\n\ts32MaxReEncodeTimes(%d)\n\tu32MinIQp(%d)\n\n",
        c.u32MinIprop, c.u32MaxIprop, c.u32MaxQp, c.u32MinQp, c.s32IPQPDelta, c.s32QualityLevel, c.s32MaxReEncodeTimes,
        c.u32MinIQp);
  return 0;
}

u32 DblkGetProc(u32 argc, char** argv, u32 sock) {
  i32 s;
  VENC_PARAM_H264_DBLK_S d{};
  if (argc < 1 || !DEBUG_ParseI32(argv[0], &s) || !Stream(s) || HI_MPI_VENC_GetH264Dblk(s, &d) != HI_SUCCESS) {
    DEBUG_Reply(sock, "Cfg failed!");
    return 1;
  }
  // The names follow the H.264 slice header. The offsets are stored halved, so a printed 3 stands
  // for a filter offset of 6.
  DEBUG_Replyf(sock, "\n\tdisable_deblocking_filter_idc(%d)\n\tslice_alpha_c0_offset_div2(%d)\n\tslice_beta_offset_div2(%d)\n\n",
        d.disable_deblocking_filter_idc, d.slice_alpha_c0_offset_div2, d.slice_beta_offset_div2);
  return 0;
}

u32 DblkSetProc(u32 argc, char** argv, u32 sock) {
  i32 a[4];
  // These are the limits of the H.264 syntax: filter mode 0 to 2, and halved offsets from -6 to 6.
  // The offsets stay signed all the way, so only the mode is cast.
  bool ok = Args(argc, argv, 4, a) && Stream(a[0]) && a[1] >= 0 && a[1] <= 2 && a[2] >= -6 && a[2] <= 6 &&
            a[3] >= -6 && a[3] <= 6;
  if (ok) {
    // Nothing is read first, unlike in the JPEG and rate-control commands: the three arguments
    // supply mode, alpha and beta in declaration order and replace the previous setting.
    VENC_PARAM_H264_DBLK_S d{static_cast<HI_U32>(a[1]), a[2], a[3]};
    ok = HI_MPI_VENC_SetH264Dblk(a[0], &d) == HI_SUCCESS;
  }
  DEBUG_Reply(sock, ok ? "Set OK!" : "Cfg failed!");
  return ok ? 0 : 1;
}

// ---- audio ----

u32 PlayAudProc(u32 argc, char** argv, u32 sock) {
  i32 id;
  if (argc < 1 || !DEBUG_ParseI32(argv[0], &id) || id < 0) return CfgResult(sock, false);
  // The prompt is only requested here, so the "Cfg OK!" that follows says that the number was
  // accepted, not that the prompt has been played.
  aud_play_Request(static_cast<u32>(id));
  DEBUG_Reply(sock, "Cfg OK!");
  return 0;
}

u32 SetAoGainProc(u32 argc, char** argv, u32 sock) {
  i32 v;
  if (argc < 1 || !DEBUG_ParseI32(argv[0], &v) || v < 0 || v > 100) return CfgResult(sock, false);
  aud_set_volume(static_cast<u32>(v));
  // Prompt 2 is requested after the volume has been set, so the new level can be heard. With the
  // two calls swapped, the prompt might start at the old level.
  aud_play_Request(2);
  DEBUG_Reply(sock, "Cfg OK!");
  return 0;
}

u32 SetAiMuteProc(u32 argc, char** argv, u32 sock) {
  i32 v;
  if (argc < 1 || !DEBUG_ParseI32(argv[0], &v) || v < 0 || v > 1) {
    DEBUG_Reply(sock, "Set failed!");
    return 1;
  }
  // The stored value is a microphone switch, so 1 means on and 0 means muted, despite the
  // command's name. No audio call is made here; the change works through code that reads this
  // shared field.
  g_MediaInfo.ulMicSwitch = static_cast<u32>(v);
  DEBUG_Reply(sock, "Set OK!");
  return 0;
}

// ---- ISP and processing ----

u32 SetExpComProc(u32 argc, char** argv, u32 sock) {
  i32 v;
  // The range is checked before the cast to eight bits; without it, 256 would be passed on as 0.
  const bool ok = argc >= 1 && DEBUG_ParseI32(argv[0], &v) && v >= 0 && v <= 255 && VID_SetExpCompensation(static_cast<u8>(v)) == 0;
  DEBUG_Reply(sock, ok ? "Set OK!" : "Set failed!");
  return ok ? 0 : 1;
}

// One body serves all the plain text reports. The report function is a template argument rather
// than a parameter, so each instantiation has the ordinary handler signature and can stand
// directly in the command table.
template <void (*Report)(char*, u32)>
u32 ReportProc(u32, char**, u32 sock) {
  // The buffer starts as an empty string, so a report that writes nothing still leaves valid text
  // to send. Reports receive the size and have to fit their text, terminator included, into these
  // 2048 bytes.
  char buf[2048] = "";
  Report(buf, sizeof buf);
  DEBUG_Reply(sock, buf);
  return 0;
}

u32 SetGammaProc(u32 argc, char** argv, u32 sock) {
  i32 n;
  if (argc != 1 || !DEBUG_ParseI32(argv[0], &n) || n < 0 || n > 4) {
    DEBUG_Reply(sock, "Set failed 1!");
    return 1;
  }
  VID_DBG_SetGammaTable(static_cast<u32>(n));
  DEBUG_Reply(sock, "Set OK!");
  return 0;
}

u32 DpCheckProc(u32, char**, u32 sock) {
  VID_DefectPixelCheck();
  DEBUG_Reply(sock, "Check OK!");
  return 0;
}

u32 GetAntiFogProc(u32, char**, u32 sock) {
  ISP_DEFOG_ATTR_S d{};
  if (HI_MPI_ISP_GetDeFogAttr(0, &d) != HI_SUCCESS) {
    DEBUG_Reply(sock, "Set Val Failed!");
    return 1;
  }
  // Both strengths are shown whatever the operation type; enOpType tells which of them applies.
  // The pair is printed with the manual value first.
  DEBUG_Replyf(sock, "stAntiFog: En(%d), enOpType(%d), MVal(%d), AVal(%d)\n", d.bEnable, d.enOpType,
               d.stManual.u8strength, d.stAuto.u8strength);
  return 0;
}

u32 SetAntiFogProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  ISP_DEFOG_ATTR_S d{};
  bool ok = Args(argc, argv, 2, a) && a[0] >= 0 && a[0] <= 1 && a[1] >= 0 && a[1] <= 255 &&
            HI_MPI_ISP_GetDeFogAttr(0, &d) == HI_SUCCESS;
  if (ok) {
    d.bEnable = a[0] ? HI_TRUE : HI_FALSE;
    // The operation type is forced to 0, which goes with the automatic strength written on the
    // next line. The manual strength stays as read. Both arguments are needed even to switch the
    // function off.
    d.enOpType = 0;
    d.stAuto.u8strength = static_cast<HI_U8>(a[1]);
    ok = HI_MPI_ISP_SetDeFogAttr(0, &d) == HI_SUCCESS;
  }
  DEBUG_Reply(sock, ok ? "Set Val OK!" : "Set Val Failed!");
  return ok ? 0 : 1;
}

u32 GetLdcProc(u32, char**, u32 sock) {
  VI_LDC_ATTR_S l{};
  if (HI_MPI_VI_GetLDCAttr(0, &l) != HI_SUCCESS) {
    DEBUG_Reply(sock, "Set Val Failed!");
    return 1;
  }
  DEBUG_Replyf(sock, "En(%d) Type(%d) X(%d), Y(%d), Ratio(%d)\n", l.bEnable, l.stAttr.enViewType,
               l.stAttr.s32CenterXOffset, l.stAttr.s32CenterYOffset, l.stAttr.s32Ratio);
  return 0;
}

u32 SetLdcProc(u32 argc, char** argv, u32 sock) {
  i32 a[5];
  // The limits are an enable flag and a view type of 0 or 1, a centre offset of up to 28 either
  // way in x and 14 in y, and a ratio of 0 to 511. "1 0 -28 14 511" is therefore just accepted,
  // and "1 0 -29 14 511" is not.
  bool ok = Args(argc, argv, 5, a) && a[0] >= 0 && a[0] <= 1 && a[1] >= 0 && a[1] <= 1 && a[2] >= -28 && a[2] <= 28 &&
            a[3] >= -14 && a[3] <= 14 && a[4] >= 0 && a[4] <= 511;
  if (ok) {
    // The whole attribute is built from the arguments, so no earlier value survives and all five
    // must be given even to disable the correction.
    VI_LDC_ATTR_S l{a[0] ? HI_TRUE : HI_FALSE, {static_cast<HI_U32>(a[1]), a[2], a[3], a[4]}};
    ok = HI_MPI_VI_SetLDCAttr(0, &l) == HI_SUCCESS;
  }
  DEBUG_Reply(sock, ok ? "Set Val OK!" : "Set Val Failed!");
  return ok ? 0 : 1;
}

// Without arguments the command prints the three gains; with three it prints the old gains and
// then sets the new ones. The read comes first because both forms need it.
u32 SetColorToneProc(u32 argc, char** argv, u32 sock) {
  ISP_COLORTONE_ATTR_S t{};
  if (HI_MPI_ISP_GetColorToneAttr(0, &t) != HI_SUCCESS) return 1;
  if (argc != 0 && argc != 3) return 0;
  i32 a[3];
  if (argc == 3 && !Args(argc, argv, 3, a)) return 1;
  // This runs before the fields are overwritten, so the reply shows the previous gains, which can
  // be typed back to undo the change.
  DEBUG_Replyf(sock, "Val: (%d) (%d) (%d)\n", t.u16RedCastGain, t.u16GreenCastGain, t.u16BlueCastGain);
  if (argc == 0) return 0;
  // The numbers in a are valid from here on: the form without arguments has already returned, and
  // the form with three has passed Args.
  t.u16RedCastGain = static_cast<HI_U16>(a[0]);
  t.u16GreenCastGain = static_cast<HI_U16>(a[1]);
  t.u16BlueCastGain = static_cast<HI_U16>(a[2]);
  if (HI_MPI_ISP_SetColorToneAttr(0, &t) != HI_SUCCESS) return 1;
  DEBUG_Reply(sock, "Set Val OK!");
  return 0;
}

u32 SetDemosaicProc(u32 argc, char** argv, u32 sock) {
  i32 v;
  if (argc < 1 || !DEBUG_ParseI32(argv[0], &v)) return 1;
  // The value is reduced to its low byte rather than refused, so 300 is passed on as 44.
  const i32 r = VID_SetDemosaicParam(static_cast<u8>(v & 0xFF));
  if (r != 0) DEBUG_Replyf(sock, "Set DemosaicAttr failed! ret: %d\n", r);
  else DEBUG_Reply(sock, "Set OK!");
  return 0;
}

u32 GetDemosaicProc(u32, char**, u32 sock) {
  ISP_DEMOSAIC_ATTR_S d{};
  const HI_S32 r = HI_MPI_ISP_GetDemosaicAttr(0, &d);
  if (r != HI_SUCCESS) DEBUG_Replyf(sock, "Get DemosaicAttr failed! ret: %d\n", r);
  else DEBUG_Replyf(sock, "Get DemosaicAttr uuslop: %d\n", d.u8UuSlope);
  return 0;
}

u32 SetAntiFlickerProc(u32 argc, char** argv, u32 sock) {
  i32 a[3];
  // The middle argument, the frequency, is limited to 0 to 255 because it is handed on as a single
  // byte.
  if (argc != 3 || !Args(argc, argv, 3, a) || a[1] < 0 || a[1] > 255) return 1;
  const i32 r = VID_SetAntiFlickerParam(static_cast<u32>(a[0]), static_cast<u8>(a[1]), static_cast<u32>(a[2]));
  if (r != 0) DEBUG_Replyf(sock, "Set AntiFlicker failed! ret: %d\n", r);
  else DEBUG_Reply(sock, "set AntiFlicker: ok!\n");
  return 0;
}

u32 Set2DnrProc(u32 argc, char** argv, u32 sock) {
  i32 s;
  if (argc != 1 || !DEBUG_ParseI32(argv[0], &s) || s < 0 || s > 255) return 1;
  ISP_NR_ATTR_S nr{};
  HI_S32 r = HI_MPI_ISP_GetNRAttr(0, &nr);
  if (r == HI_SUCCESS) {
    // Strength 0 switches the filter off as well as clearing the thresholds. Any other value
    // enables it, so "40" gives an enabled filter with both manual thresholds at 40.
    nr.bEnable = s ? HI_TRUE : HI_FALSE;
    // Type 1 selects the manual settings, which are the ones written below. The automatic table
    // that Get2DnrProc lists keeps its values.
    nr.enOpType = 1;
    nr.stManual.u8Thresh = static_cast<HI_U8>(s);
    nr.stManual.u8ThreshLong = static_cast<HI_U8>(s);
    r = HI_MPI_ISP_SetNRAttr(0, &nr);
  }
  // r holds the code of whichever call failed: a failed read skips the write, and otherwise the
  // write's own result is reported.
  if (r != HI_SUCCESS) DEBUG_Replyf(sock, "get 2DNRAttr failed! ret: %x\n", static_cast<u32>(r));
  else DEBUG_Replyf(sock, "set 2DNRAttr: ok! str:%d\n", s);
  return 0;
}

u32 Get2DnrProc(u32, char**, u32 sock) {
  ISP_NR_ATTR_S nr{};
  const HI_S32 r = HI_MPI_ISP_GetNRAttr(0, &nr);
  if (r != HI_SUCCESS) {
    DEBUG_Replyf(sock, "get 2DNRAttr failed! ret: %x\n", static_cast<u32>(r));
    return 0;
  }
  DEBUG_Replyf(sock, "=== 2DNRAttr === \nbEnable:%d, enOpType:%d\n", nr.bEnable, nr.enOpType);
  DEBUG_Replyf(sock, "[ manual ] \nThresh:%d, ThreshLong:%d\n", nr.stManual.u8Thresh, nr.stManual.u8ThreshLong);
  DEBUG_Reply(sock, "[ auto ]:\n");
  // The loop takes its length from the array itself, so it follows the platform header if the size
  // of the automatic table changes.
  for (HI_U8 t : nr.stAuto.au8Thresh) DEBUG_Replyf(sock, "\t%d", t);
  return 0;
}

u32 Set3DnrProc(u32 argc, char** argv, u32 sock) {
  i32 a[6];
  if (argc != 6 || !Args(argc, argv, 6, a)) return 1;
  // The platform fields are unsigned, so a negative number would turn into a huge strength. One
  // negative value refuses the whole command before anything is read or written.
  for (i32 v : a)
    if (v < 0) return 1;
  VPSS_GRP_PARAM_V2_S p{};
  // The group parameters are read first because the command covers only six of them. The IE
  // settings and the motion threshold that Get3DnrProc also prints must go back unchanged.
  HI_S32 r = HI_MPI_VPSS_GetGrpParamV2(0, &p);
  if (r != HI_SUCCESS) {
    DEBUG_Replyf(sock, "HI_MPI_VPSS_GetGrpParamV2 failed! ret: %x\n", static_cast<u32>(r));
    return 0;
  }
  p.Chroma_SF_Strength = static_cast<HI_U32>(a[0]);
  p.Chroma_TF_Strength = static_cast<HI_U32>(a[1]);
  p.Luma_SF_MoveArea = static_cast<HI_U32>(a[2]);
  p.Luma_SF_StillArea = static_cast<HI_U32>(a[3]);
  p.Luma_TF_Strength = static_cast<HI_U32>(a[4]);
  p.DeSand_Strength = static_cast<HI_U32>(a[5]);
  r = HI_MPI_VPSS_SetGrpParamV2(0, &p);
  if (r != HI_SUCCESS) DEBUG_Replyf(sock, "Set 3DNRAttr failed! ret: %x\n", static_cast<u32>(r));
  else DEBUG_Reply(sock, "set 3DNRAttr ok!\n");
  return 0;
}

u32 Get3DnrProc(u32, char**, u32 sock) {
  VPSS_GRP_PARAM_V2_S p{};
  const HI_S32 r = HI_MPI_VPSS_GetGrpParamV2(0, &p);
  if (r != HI_SUCCESS) {
    DEBUG_Replyf(sock, "HI_MPI_VPSS_GetGrpParamV2 failed! ret: %x\n", static_cast<u32>(r));
    return 0;
  }
  DEBUG_Replyf(sock, "=== 3DNRAttr === \nCSFStr:%d, CTFStr:%d\nIE_Post:%d, IE_Str:%d, MotionThresh:%d, \nSFStr_move:%d, "
        "SFStr_still:%d, TFStr:%d, \nDeSand:%d \n",
        p.Chroma_SF_Strength, p.Chroma_TF_Strength, p.IE_PostFlag, p.IE_Strength, p.Luma_MotionThresh,
        p.Luma_SF_MoveArea, p.Luma_SF_StillArea, p.Luma_TF_Strength, p.DeSand_Strength);
  return 0;
}

u32 SetFrameRateProc(u32 argc, char** argv, u32 sock) {
  i32 fps;
  if (argc != 1 || !DEBUG_ParseI32(argv[0], &fps) || fps <= 0) return 1;
  ISP_PUB_ATTR_S pub{};
  HI_S32 r = HI_MPI_ISP_GetPubAttr(0, &pub);
  if (r != HI_SUCCESS) {
    DEBUG_Replyf(sock, "get ISP pub Attr failed! ret: %d\n", r);
    return 0;
  }
  // Only the rate is replaced in the attributes just read. This handler changes the ISP side
  // alone; the encoder's source and target rates have their own command, SetDropFrm.
  pub.f32FrameRate = static_cast<HI_FLOAT>(fps);
  r = HI_MPI_ISP_SetPubAttr(0, &pub);
  if (r != HI_SUCCESS) DEBUG_Replyf(sock, "set ISP pub Attr failed! ret: %d\n", r);
  else DEBUG_Replyf(sock, "Set frameRate ok! fps:%f\n", static_cast<double>(pub.f32FrameRate));
  return 0;
}

u32 SetSnapLdcProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  if (argc != 2 || !Args(argc, argv, 2, a) || a[1] < 0) return 1;
  // The first two arguments are fixed at 0, so the command always addresses the same target. The
  // switch value is passed on as typed, while the ratio has been checked to be non-negative.
  const i32 r = Video_VPSS_SetLDCSwitch(0, 0, static_cast<u32>(a[0]), static_cast<u32>(a[1]));
  if (r != 0) DEBUG_Replyf(sock, "VID_SetVPSSLDCSwitch failed! ret: %d\n", r);
  else DEBUG_Replyf(sock, "Set VPSS LDC ok! flag:%d\n", a[0]);
  return 0;
}

u32 SetDrcProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  // The first number chooses automatic (0) or manual (1) operation and is not an on/off switch;
  // according to the usage text, a strength of 0 is what turns the function off.
  const bool ok = Args(argc, argv, 2, a) && a[0] >= 0 && a[0] <= 1 && a[1] >= 0 && a[1] <= 255 &&
                  Video_ISP_SetDRCAttr(static_cast<u32>(a[0]), static_cast<u32>(a[1])) == 0;
  DEBUG_Reply(sock, ok ? "Set OK!" : "Set failed!");
  return ok ? 0 : 1;
}

u32 GetDrcProc(u32, char**, u32 sock) {
  ISP_DRC_ATTR_S d{};
  const HI_S32 r = HI_MPI_ISP_GetDRCAttr(0, &d);
  if (r != HI_SUCCESS) {
    DEBUG_Replyf(sock, "HI_MPI_ISP_GetDRCAttr failed! ret: %d\n", r);
    return 0;
  }
  DEBUG_Reply(sock, "Get DRC Attr ok!\n");
  DEBUG_Replyf(sock, "enable:%d\n", d.bEnable);
  DEBUG_Replyf(sock, "slopMax:%d slopMin:%d whiteLevel:%d blackLevel:%d\n", d.u32SlopeMax, d.u32SlopeMin,
               d.u32WhiteLevel, d.u32BlackLevel);
  DEBUG_Replyf(sock, "VarianceSpace:%d VarianceIntensity:%d Asymmetry:%d BrightEnhance:%d\n", d.u32VarianceSpace,
        d.u32VarianceIntensity, d.u32Asymmetry, d.u32BrightEnhance);
  // Manual and automatic strength are both printed, and enOpType says which one is in force.
  // Whether the function is active at all is the separate enable value printed above.
  DEBUG_Replyf(sock, "enOpType:%d manual:%d, auto:%d\n", d.enOpType, d.stManual.u32Strength, d.stAuto.u32Strength);
  return 0;
}

// ---- sensor registers ----

u32 ReadSensorProc(u32 argc, char** argv, u32 sock) {
  u32 addr;
  if (argc != 1 || !Hex(argv[0], &addr) || addr > 0xFFFF) return CfgResult(sock, false);
  const i32 v = sensor_reg_read(static_cast<u16>(addr));
  // The register value comes back in a signed 32-bit result, which leaves negative numbers free to
  // report a failed read.
  if (v < 0) return CfgResult(sock, false);
  DEBUG_Replyf(sock, "%x : 0x%x\n", addr, v);
  return 0;
}

u32 WriteSensorProc(u32 argc, char** argv, u32 sock) {
  u32 addr, value;
  // Both arguments are hexadecimal and are checked before being narrowed to a 16-bit address and
  // an 8-bit value. Without the check, a value of "1FF" would be cut to FF and written to the
  // sensor.
  const bool ok = argc == 2 && Hex(argv[0], &addr) && Hex(argv[1], &value) && addr <= 0xFFFF && value <= 0xFF &&
                  sensor_reg_write(static_cast<u16>(addr), static_cast<u8>(value)) == 0;
  return CfgResult(sock, ok);
}

// ---- overlay ----

u32 OsdProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  if (!Args(argc, argv, 2, a) || a[0] < 0 || a[1] < 0 || a[1] > 1) return 1;
  // Overlay calls go through the function table returned by MEDIA_Peers(), so this code does not
  // call the overlay module by name.
  MEDIA_Peers().pfOsdSetRngShow(static_cast<u32>(a[0]), static_cast<u32>(a[1]));
  DEBUG_Reply(sock, "Set OK!");
  return 0;
}

u32 SetOsdPosProc(u32 argc, char** argv, u32 sock) {
  i32 a[4];
  // The order is region, channel, x, y: "6 0 16 32" moves region 6 on channel 0 to x 16 and y 32.
  // Negative numbers are refused because the call takes unsigned values.
  const bool ok = Args(argc, argv, 4, a) && a[0] >= 0 && a[1] >= 0 && a[2] >= 0 && a[3] >= 0 &&
                  MEDIA_Peers().pfOsdSetRngPosForDebug(static_cast<u32>(a[0]), static_cast<u32>(a[1]),
                                                       static_cast<u32>(a[2]), static_cast<u32>(a[3])) == 0;
  DEBUG_Reply(sock, ok ? "Change Pos OK!" : "Change Pos Failed!");
  return ok ? 0 : 1;
}

u32 GetOsdPosProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  u32 x = 0, y = 0;
  if (!Args(argc, argv, 2, a) || a[0] < 0 || a[1] < 0 ||
      MEDIA_Peers().pfOsdGetRngPosForDebug(static_cast<u32>(a[0]), static_cast<u32>(a[1]), &x, &y) != 0) {
    DEBUG_Reply(sock, "Get Pos Failed!");
    return 1;
  }
  DEBUG_Replyf(sock, "Osd(%d) Chn(%d): (%d %d)\r\n", a[0], a[1], x, y);
  return 0;
}

// ---- platform, recording and video mode ----

u32 VidModeChangeProc(u32 argc, char** argv, u32 sock) {
  i32 m;
  // Only negative numbers are refused here. Any other mode number is judged by VID_ChangeMode,
  // whose non-zero result becomes the failure reply.
  const bool ok = argc >= 1 && DEBUG_ParseI32(argv[0], &m) && m >= 0 && VID_ChangeMode(static_cast<u32>(m)) == 0;
  DEBUG_Reply(sock, ok ? "Change Mode OK!" : "Change Mode Failed!");
  return ok ? 0 : 1;
}

u32 FileRecProc(u32 argc, char** argv, u32 sock) {
  // Without an argument the command only reports whether recording is running; with one, it must
  // be exactly 0 or 1.
  if (argc == 0) {
    DEBUG_Replyf(sock, "Get Rec State : %d\n", MEDIA_IsRecording());
    return 0;
  }
  i32 on;
  if (!DEBUG_ParseI32(argv[0], &on) || on < 0 || on > 1) {
    DEBUG_Reply(sock, "Set Val Failed!");
    return 1;
  }
  if (on) MEDIA_StartRecFile();
  else MEDIA_StopRecFile();
  DEBUG_Reply(sock, "Set Val OK!");
  return 0;
}

u32 MppStopProc(u32, char**, u32 sock) {
  // This only takes the platform down, and nothing here brings it up again. MppResetProc is the
  // command that follows the teardown with a new initialisation.
  media_mpp_UnInit();
  DEBUG_Reply(sock, "Set Val OK!");
  return 0;
}

u32 MppResetProc(u32, char**, u32 sock) {
  // Under the media-control lock, so the stall check and a mode switch
  // never meet a half-built platform.
  MEDIA_LockCtrl();
  // Channels and recording are stopped before the teardown, since they work on the platform being
  // removed, and recording is started only after the new initialisation. There must be no early
  // return before the unlock, or the control lock would stay held.
  MEDIA_Peers().pfStopAllChannels();
  MEDIA_StopRecFile();
  media_mpp_UnInit();
  // The lock is kept during this pause, so any other user of media control waits at least a second
  // while a reset runs.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  media_mpp_Init();
  MEDIA_StartRecFile();
  MEDIA_UnlockCtrl();
  // The reply is sent after the unlock, so a slow session cannot hold up the other users of the
  // lock.
  DEBUG_Reply(sock, "Set Val OK!");
  return 0;
}

u32 MppCntProc(u32, char**, u32 sock) {
  DEBUG_Replyf(sock, "MppCnt: %d!\n", static_cast<int>(g_MediaInfo.ulMppRestartCnt));
  return 0;
}

u32 SetRotateProc(u32 argc, char** argv, u32 sock) {
  i32 a[2];
  if (argc != 2 || !Args(argc, argv, 2, a) || a[0] < 0 || a[0] > 1 || a[1] < 0 || a[1] > 1) return 1;
  // The mirror flag is not a parameter of the flip call, so it has to be in the shared state
  // before that call runs.
  g_MediaInfo.ulMirror = static_cast<u32>(a[1]);
  // The number printed after "set rotate" is the return value of MEDIA_SetVpssFlip, not the flip
  // setting.
  DEBUG_Replyf(sock, "set rotate: %d!\n", MEDIA_SetVpssFlip(static_cast<u32>(a[0])));
  return 0;
}

u32 SetCropRectProc(u32 argc, char** argv, u32 sock) {
  i32 a[4];
  if (!Args(argc, argv, 4, a)) return 1;
  u32 rect[MEDIA_CLIP_RECT_WORDS];
  // The loop indexes the four parsed numbers, so MEDIA_CLIP_RECT_WORDS must not grow beyond 4
  // unless a and the count given to Args grow with it.
  for (u32 i = 0; i < MEDIA_CLIP_RECT_WORDS; ++i) {
    if (a[i] < 0) return 1;
    rect[i] = static_cast<u32>(a[i]);
  }
  u32 id[1] = {DATM_ID_MEDIA_VIDCLIPRECT};
  void* values[1] = {rect};
  const u32 len[1] = {sizeof rect};
  // The rectangle goes through the parameter bus, not straight to the video code. If the update
  // fails, the command ends here and the video mode is left alone.
  const u32 r = DATM_UpdateProvider(1, id, values, len);
  if (r != 0) {
    DEBUG_Replyf(sock, "update provider failed = %d\n", static_cast<int>(r));
    return 1;
  }
  // The mode passed is the one already in use, so the mode itself stays the same while the switch
  // runs again with the new rectangle stored. It must therefore follow the update.
  VID_ChangeMode(g_MediaInfo.ulVidDisMode);
  DEBUG_Reply(sock, "set CropRect: ok!\n");
  return 0;
}

u32 QueryCropRectProc(u32, char**, u32 sock) {
  u32 rect[MEDIA_CLIP_RECT_WORDS] = {};
  u32 id[1] = {DATM_ID_MEDIA_VIDCLIPRECT};
  void* bufs[1] = {rect};
  const u32 len[1] = {sizeof rect};
  const u32 r = DATM_QueryProvider(1, id, bufs, len);
  if (r != 0) {
    DEBUG_Replyf(sock, "query provider failed = %d\n", static_cast<int>(r));
    return 1;
  }
  DEBUG_Replyf(sock, "query CropRect: ok! [%d, %d, %d, %d]\n", rect[0], rect[1], rect[2], rect[3]);
  return 0;
}

// The wake-up test runs the speech engine's life cycle on the session's
// thread with the microphone feed. One feed serves one engine: while the
// voice-command task's engine runs, or when there is no engine, the test is
// refused.
u32 SpchWakeupProc(u32, char**, u32 sock) {
  void (*task)(UPTR) = MEDIA_Peers().pfSpeechEngineTask;
  MEDIA_S_SPEECH_CTL* ctl = MEDIA_Audio_GetSpeechCtl(0);
  // busy starts as true and is cleared only by a look at the engine's state under its mutex, so a
  // missing task or control block can never count as idle.
  bool busy = true;
  if (task && ctl) {
    // The mutex covers only the reading of the flag and is released at the end of this block, so
    // it is not held while the engine's task runs below.
    std::lock_guard<std::mutex> lock(ctl->stateMutex);
    busy = ctl->ulRunning != 0;
  }
  if (!task || !ctl || busy) {
    DEBUG_Reply(sock, !task || !ctl ? "Wakeup refused: no speech engine\n" : "Wakeup refused: the speech engine is running\n");
    return 0;
  }
  // This is a direct call, not a new thread: the session is occupied until the task returns, and
  // only then is "Wakeup Ok" sent. The control block is passed as an integer word because that is
  // the task's parameter type.
  task(BSP_PtrToWord(ctl));
  DEBUG_Reply(sock, "Wakeup Ok");
  return 0;
}

// The usage line is formed by joining adjacent string literals, so name and args must be literals,
// and args carries its own leading space. SetGop becomes "Example: SetGop [stm] [gop]" followed by
// the line ending.
#define MEDIA_CMD(name, desc, args, proc) {0, 0, name, desc, 0, "Example: " name args "\n\r", proc, 3}

// The usage texts are only shown to the user. The ranges they quote are enforced by separate
// checks in the handlers, so a changed limit has to be edited in both places. The table has static
// storage, so its entries stay valid after registration.
DEBUG_S_CMD s_mediaCmds[] = {
    MEDIA_CMD("setH264RefMode", "setH264RefMode [base][enhance][enablePre]", " [1][2][3]", SetRefModeProc),
    MEDIA_CMD("getH264RefMode", "getH264RefMode", " [chn]", GetRefModeProc),
    MEDIA_CMD("SwitchVidStm", "SwitchVidStm", " [0 set | 1 query] [picsize]", SwitchVidStmProc),
    MEDIA_CMD("RSensorReg", "RSensorReg", " [addr(hex)]", ReadSensorProc),
    MEDIA_CMD("WSensorReg", "WSensorReg", " [addr(hex)] [value(hex)]", WriteSensorProc),
    MEDIA_CMD("GetEncChnAttr", "GetEncChnAttr", " [0 big | 1 sma]", GetEncChnAttrProc),
    MEDIA_CMD("SetDropFrm", "SetDropFrm", " [stm] [inFrm] [outFrm 1-30]", SetDropFrmProc),
    MEDIA_CMD("SetGop", "SetGop", " [stm] [gop]", SetGopProc),
    MEDIA_CMD("ReqIdrInst", "ReqIdrInst", " [stm]", ReqIdrProc),
    MEDIA_CMD("SetRcAttr", "SetRcAttr", " [stm] [0 CBR | 1 VBR] [bitrate] [lvl|maxQp] [minQp]", SetRcAttrProc),
    MEDIA_CMD("GetRcAttr", "GetRcAttr", " [stm]", GetRcAttrProc),
    MEDIA_CMD("SetJpegAttr", "SetJpegAttr", " [Qfactor 1-99] [mcuPerECS]", SetJpegAttrProc),
    MEDIA_CMD("GetJpegAttr", "GetJpegAttr", "", GetJpegAttrProc),
    MEDIA_CMD("playAud", "playAud", " [id]", PlayAudProc),
    MEDIA_CMD("SetAoGain", "SetAoGain", " [0-100]", SetAoGainProc),
    MEDIA_CMD("ThrdISetRcParam", "ThrdISetRcParam", " [stm] [thrd0] ... [thrd11]", ThrdISetProc),
    MEDIA_CMD("ThrdPSetRcParam", "ThrdPSetRcParam", " [stm] [thrd0] ... [thrd11]", ThrdPSetProc),
    MEDIA_CMD("SetRcParam", "SetRcParam",
              " [stm] [minIprop] [maxIprop] [maxQp] [minQp] [IPQPDelta] [qualityLevel] [minIQp]", SetRcParamProc),
    MEDIA_CMD("GetRcParam", "GetRcParam", " [stm]", GetRcParamProc),
    MEDIA_CMD("DblkGetH264", "DblkGetH264", " [stm]", DblkGetProc),
    MEDIA_CMD("DblkSetH264", "DblkSetH264", " [stm] [idc 0-2] [alpha -6-6] [beta -6-6]", DblkSetProc),
    MEDIA_CMD("setExpCom", "setExpCom", " [0-255]", SetExpComProc),
    MEDIA_CMD("SetAiMute", "SetAiMute", " [0 mute | 1 unmute]", SetAiMuteProc),
    MEDIA_CMD("showTs", "showTs", "", ReportProc<MEDIA_DBG_GetTimeStampInfo>),
    MEDIA_CMD("Osd", "Osd", " [region] [1 show | 0 hide]", OsdProc),
    MEDIA_CMD("getexpInfo", "getexpInfo", "", ReportProc<MEDIA_DBG_GetExpInfo>),
    MEDIA_CMD("getInnerState", "getInnerState", "", ReportProc<MEDIA_DBG_GetCmosState>),
    MEDIA_CMD("setgamma", "setgamma", " [0-4]", SetGammaProc),
    MEDIA_CMD("DPCheck", "DPCheck", "", DpCheckProc),
    MEDIA_CMD("VidModeChange", "VidModeChange", " [0 low | 1 middle | 2 high]", VidModeChangeProc),
    MEDIA_CMD("SetOsdPos", "SetOsdPos",
              " [region 0 Lo_s 1 Lo_b 2 Lo_p 3 Mo_s 4 Mo_b 5 Mo_p 6 Ti_s 7 Ti_b 8 Ti_p 9 Dbg] [chn 0 big 1 sma 2 pixel] "
              "[x] [y]",
              SetOsdPosProc),
    MEDIA_CMD("GetOsdPos", "GetOsdPos", " [region] [chn]", GetOsdPosProc),
    MEDIA_CMD("GetAntiFrog", "GetAntiFrog", "", GetAntiFogProc),
    MEDIA_CMD("SetAntiFrog", "SetAntiFrog", " [0|1] [0-255]", SetAntiFogProc),
    MEDIA_CMD("GetLDC", "GetLDC", "", GetLdcProc),
    MEDIA_CMD("SetLDC", "SetLDC", " [en] [type 0 all 1 crop] [x -28-28] [y -14-14] [ratio 0-511]", SetLdcProc),
    MEDIA_CMD("fileRec", "fileRec", " [0 off | 1 on]", FileRecProc),
    MEDIA_CMD("setColorTone", "setColorTone", " [red] [green] [blue]", SetColorToneProc),
    MEDIA_CMD("mppstop", "mppstop", "", MppStopProc),
    MEDIA_CMD("mppreset", "mppreset", "", MppResetProc),
    MEDIA_CMD("mppCnt", "mppCnt", "", MppCntProc),
    MEDIA_CMD("setRotate", "setRotate Flip Mirror", " [flip] [mirror]", SetRotateProc),
    MEDIA_CMD("setCropRect", "setCropRect", " [x] [y] [w] [h]", SetCropRectProc),
    MEDIA_CMD("queryCropRect", "queryCropRect", "", QueryCropRectProc),
    MEDIA_CMD("setDemosaicParam", "setDemosaicParam", " [value]", SetDemosaicProc),
    MEDIA_CMD("getDemosaicParam", "getDemosaicParam", "", GetDemosaicProc),
    MEDIA_CMD("setAntiFlickerParam", "setAntiFlickerParam", " [switch] [frequency] [mode]", SetAntiFlickerProc),
    MEDIA_CMD("set2DNRAttr", "set2DNRAttr", " [strength]", Set2DnrProc),
    MEDIA_CMD("get2DNRAttr", "get2DNRAttr", "", Get2DnrProc),
    MEDIA_CMD("set3DNRAttr", "set3DNRAttr", " [CSF] [CTF] [SF_move] [SF_still] [TF] [DeSand]", Set3DnrProc),
    MEDIA_CMD("get3DNRAttr", "get3DNRAttr", "", Get3DnrProc),
    MEDIA_CMD("setFrameRate", "setFrameRate", " [fps]", SetFrameRateProc),
    MEDIA_CMD("setSnapLDCSwitch", "setSnapLDCSwitch", " [enable] [ratio]", SetSnapLdcProc),
    MEDIA_CMD("setDRCAttr", "setDRCAttr", " [0 auto | 1 manual] [strength, 0 off]", SetDrcProc),
    MEDIA_CMD("getDRCAttr", "getDRCAttr", "", GetDrcProc),
    MEDIA_CMD("spchWakeup", "spchWakeup", "", SpchWakeupProc),
};

}  // namespace

void MEDIA_RegisterDebugCmd() {
  // The entry count is taken from the array, so a new command needs only its handler and a row in
  // the table.
  DEBUG_RegisterGroup("media", "media Help", s_mediaCmds, BSP_ARRAY_SIZE(s_mediaCmds));
}
