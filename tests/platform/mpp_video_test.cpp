// The simulated video chain: input, processing, H.264 and JPEG channels,
// regions, and the platform's error codes on bad input.
#include <poll.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "mpp_fixture.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

std::string Probe(const std::string& args) { return RunTool("ffprobe -v error " + args + " 2>&1"); }

// Decodes a JPEG to RGB.
bool DecodeJpeg(const std::vector<uint8_t>& jpg, int* w, int* h, std::vector<uint8_t>* rgb) {
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  bool ok = tjDecompressHeader3(tj, jpg.data(), jpg.size(), w, h, &sub, &cs) == 0;
  if (ok) {
    rgb->resize(size_t(*w) * *h * 3);
    ok = tjDecompress2(tj, jpg.data(), jpg.size(), rgb->data(), *w, 0, *h, TJPF_RGB, 0) == 0;
  }
  tjDestroy(tj);
  return ok;
}

// True when the pixel is the red orientation marker.
bool IsRed(const std::vector<uint8_t>& rgb, int w, int x, int y) {
  const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
  return p[0] > 180 && p[1] < 90 && p[2] < 90;
}

TEST_F(MppTest, MainStreamIsH264AtTheConfiguredSizeAndRate) {
  StartInput(30.0f);
  EnableVpss(0, 640, 360);
  StartH264(0, 0, 640, 360, 30, 30, 1024);
  std::vector<uint8_t> all;
  int idr = 0;
  std::vector<uint64_t> pts;
  for (int i = 0; i < 60; ++i) {
    MppFrame f;
    ASSERT_TRUE(ReadFrame(0, &f)) << "frame " << i;
    pts.push_back(f.pts);
    ASSERT_FALSE(f.nalTypes.empty());
    ASSERT_LE(f.nalTypes.size(), 6u);
    if (f.nalTypes.back() == H264E_NALU_ISLICE) {
      ++idr;
      EXPECT_EQ(H264E_NALU_SPS, f.nalTypes.front());
      EXPECT_EQ(0u, f.refType);
    } else {
      // A P frame starts with its slice, so readers can tell it from its first pack.
      EXPECT_EQ(H264E_NALU_PSLICE, f.nalTypes.front());
      EXPECT_EQ(1u, f.refType);
    }
    all.insert(all.end(), f.bytes.begin(), f.bytes.end());
  }
  EXPECT_EQ(2, idr);  // GOP 30 over 60 frames
  // 30 frames a second: time stamps advance by whole input frames of 1/30 s
  // (a loaded machine may skip one); the raw stream itself carries no timing,
  // as the camera's encoder writes no VUI.
  for (size_t i = 1; i < pts.size(); ++i) {
    const double frames = static_cast<double>(pts[i] - pts[i - 1]) * 30 / 1e6;
    EXPECT_GE(frames, 0.99) << i;
    EXPECT_NEAR(frames, std::round(frames), 0.01) << i;
  }
  std::string file = TempFile("main.h264");
  WriteBytes(file, all);
  std::string out = Probe("-f h264 -count_frames -select_streams v:0 -show_entries "
                          "stream=codec_name,width,height,nb_read_frames -of default=nw=1 " + file);
  EXPECT_NE(std::string::npos, out.find("codec_name=h264")) << out;
  EXPECT_NE(std::string::npos, out.find("width=640")) << out;
  EXPECT_NE(std::string::npos, out.find("height=360")) << out;
  EXPECT_NE(std::string::npos, out.find("nb_read_frames=60")) << out;
}

TEST_F(MppTest, FrameRateConversionAndStreamsAtTheirOwnSizes) {
  StartInput(30.0f);
  EnableVpss(0, 320, 240);
  EnableVpss(1, 176, 120);
  StartH264(0, 0, 320, 240, 30, 30, 512);
  StartH264(1, 1, 176, 120, 30, 30, 256);
  VENC_CHN_ATTR_S a{};
  ASSERT_EQ(0, HI_MPI_VENC_GetChnAttr(1, &a));
  a.stRcAttr.stAttrH264Cbr.fr32DstFrmRate = 10;  // one frame in three
  ASSERT_EQ(0, HI_MPI_VENC_SetChnAttr(1, &a));
  // Frame-rate conversion shows in the time stamps, whatever the machine's
  // load: the sub stream keeps every third input frame.
  std::vector<uint64_t> mainPts, subPts;
  auto end = std::chrono::steady_clock::now() + 15s;
  int fd0 = HI_MPI_VENC_GetFd(0), fd1 = HI_MPI_VENC_GetFd(1);
  while ((mainPts.size() < 30 || subPts.size() < 8) && std::chrono::steady_clock::now() < end) {
    struct pollfd p[2] = {{fd0, POLLIN, 0}, {fd1, POLLIN, 0}};
    if (poll(p, 2, 200) <= 0) continue;
    MppFrame f;
    if ((p[0].revents & POLLIN) && ReadFrame(0, &f, 0)) mainPts.push_back(f.pts);
    if ((p[1].revents & POLLIN) && ReadFrame(1, &f, 0)) subPts.push_back(f.pts);
  }
  ASSERT_GE(mainPts.size(), 30u);
  ASSERT_GE(subPts.size(), 8u);
  // Input frames per encoded frame, on average (a loaded machine may skip
  // an input frame now and then).
  auto spacing = [](const std::vector<uint64_t>& pts) {
    return static_cast<double>(pts.back() - pts.front()) * 30 / 1e6 / static_cast<double>(pts.size() - 1);
  };
  EXPECT_LT(spacing(mainPts), 1.5);
  EXPECT_NEAR(spacing(subPts), 3.0, 0.5);
}

TEST_F(MppTest, IdrRequestAndBitRateChangeActOnTheRunningChannel) {
  StartInput(30.0f);
  EnableVpss(0, 640, 360);
  StartH264(0, 0, 640, 360, 30, 300, 2000);
  MppFrame f;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(ReadFrame(0, &f));
  // Frames queued before the request (a loaded machine lets the reader fall
  // behind) are P frames; take them first.
  while (ReadFrame(0, &f, 0)) {
  }
  ASSERT_EQ(0, HI_MPI_VENC_RequestIDR(0, HI_TRUE));
  // The frame being encoded when the request came may still be a P frame.
  bool idr = false;
  for (int i = 0; i < 2 && !idr; ++i) {
    ASSERT_TRUE(ReadFrame(0, &f));
    idr = f.nalTypes.back() == H264E_NALU_ISLICE;
  }
  EXPECT_TRUE(idr);

  auto bytesOver = [&](int frames) {
    size_t n = 0;
    for (int i = 0; i < frames; ++i) {
      EXPECT_TRUE(ReadFrame(0, &f));
      n += f.bytes.size();
    }
    return n;
  };
  bytesOver(15);  // settle at 2000 kbit/s
  size_t high = bytesOver(30);
  VENC_CHN_ATTR_S a{};
  ASSERT_EQ(0, HI_MPI_VENC_GetChnAttr(0, &a));
  a.stRcAttr.stAttrH264Cbr.u32BitRate = 200;
  ASSERT_EQ(0, HI_MPI_VENC_SetChnAttr(0, &a));
  bytesOver(15);
  size_t low = bytesOver(30);
  EXPECT_GT(high, 3 * low) << "2000 kbit/s gave " << high << " bytes a second, 200 kbit/s " << low;
  EXPECT_NEAR(high * 8 / 1000.0, 2000.0, 800.0);
}

TEST_F(MppTest, JpegChannelEncodesOnePictureWithTheJfifHead) {
  StartInput(30.0f);
  EnableVpss(2, 320, 240);
  StartJpeg(3, 2, 160, 96);
  VENC_PARAM_JPEG_S jp{};
  ASSERT_EQ(0, HI_MPI_VENC_GetJpegParam(3, &jp));
  jp.u32Qfactor = 90;
  ASSERT_EQ(0, HI_MPI_VENC_SetJpegParam(3, &jp));
  VENC_RECV_PIC_PARAM_S one{1};
  ASSERT_EQ(0, HI_MPI_VENC_StartRecvPicEx(3, &one));
  MppFrame f;
  ASSERT_TRUE(ReadFrame(3, &f));
  const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
  ASSERT_GT(f.bytes.size(), 20u);
  EXPECT_EQ(0, std::memcmp(f.bytes.data(), head, sizeof head));
  EXPECT_EQ(0xFF, f.bytes[20]);  // the next marker follows the 20-byte head
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(DecodeJpeg(f.bytes, &w, &h, &rgb));
  EXPECT_EQ(160, w);
  EXPECT_EQ(96, h);
  std::string file = TempFile("snap.jpg");
  WriteBytes(file, f.bytes);
  EXPECT_NE(std::string::npos, RunTool("file -b " + file).find("JPEG image data"));
  // Exactly one picture: nothing more arrives.
  MppFrame more;
  EXPECT_FALSE(ReadFrame(3, &more, 2000));
  ASSERT_EQ(0, HI_MPI_VENC_StopRecvPic(3));
}

TEST_F(MppTest, FlipMirrorCropAndRegionsShowInThePicture) {
  StartInput(30.0f);
  EnableVpss(2, 320, 240);
  StartJpeg(3, 2, 320, 240);
  auto snap = [&](std::vector<uint8_t>* rgb) {
    VENC_RECV_PIC_PARAM_S one{1};
    ASSERT_EQ(0, HI_MPI_VENC_StartRecvPicEx(3, &one));
    MppFrame f;
    ASSERT_TRUE(ReadFrame(3, &f));
    int w = 0, h = 0;
    ASSERT_TRUE(DecodeJpeg(f.bytes, &w, &h, rgb));
  };
  std::vector<uint8_t> rgb;
  snap(&rgb);
  EXPECT_TRUE(IsRed(rgb, 320, 5, 5));
  EXPECT_FALSE(IsRed(rgb, 320, 314, 5));

  VPSS_CHN_ATTR_S attr{};
  ASSERT_EQ(0, HI_MPI_VPSS_GetChnAttr(0, 2, &attr));
  attr.bMirror = HI_TRUE;
  ASSERT_EQ(0, HI_MPI_VPSS_SetChnAttr(0, 2, &attr));
  snap(&rgb);
  EXPECT_FALSE(IsRed(rgb, 320, 5, 5));
  EXPECT_TRUE(IsRed(rgb, 320, 314, 5));
  attr.bMirror = HI_FALSE;
  attr.bFlip = HI_TRUE;
  ASSERT_EQ(0, HI_MPI_VPSS_SetChnAttr(0, 2, &attr));
  snap(&rgb);
  EXPECT_TRUE(IsRed(rgb, 320, 5, 234));
  attr.bFlip = HI_FALSE;
  ASSERT_EQ(0, HI_MPI_VPSS_SetChnAttr(0, 2, &attr));

  // A crop of the right half leaves the marker out.
  VPSS_CROP_INFO_S crop{HI_TRUE, 1, {1296, 0, 1296, 1520}};
  ASSERT_EQ(0, HI_MPI_VPSS_SetChnCrop(0, 2, &crop));
  snap(&rgb);
  EXPECT_FALSE(IsRed(rgb, 320, 5, 5));
  crop.bEnable = HI_FALSE;
  ASSERT_EQ(0, HI_MPI_VPSS_SetChnCrop(0, 2, &crop));

  // A green overlay on the channel and a black cover on the input.
  RGN_ATTR_S ov{};
  ov.enType = OVERLAY_RGN;
  ov.unAttr.stOverlay = {PIXEL_FORMAT_RGB_1555, 0, {64, 32}};
  ASSERT_EQ(0, HI_MPI_RGN_Create(1, &ov));
  RGN_CHN_ATTR_S oa{};
  oa.bShow = HI_TRUE;
  oa.enType = OVERLAY_RGN;
  oa.unChnAttr.stOverlayChn = {{200, 100}, 128, 0, 1};
  MPP_CHN_S venc3{HI_ID_VENC, 0, 3};
  ASSERT_EQ(0, HI_MPI_RGN_AttachToChn(1, &venc3, &oa));
  std::vector<uint16_t> green(64 * 32, 0x8000 | (31 << 5));
  BITMAP_S bm{PIXEL_FORMAT_RGB_1555, 64, 32, green.data()};
  ASSERT_EQ(0, HI_MPI_RGN_SetBitMap(1, &bm));
  RGN_ATTR_S cv{};
  cv.enType = COVEREX_RGN;
  ASSERT_EQ(0, HI_MPI_RGN_Create(10, &cv));
  RGN_CHN_ATTR_S ca{};
  ca.bShow = HI_TRUE;
  ca.enType = COVEREX_RGN;
  ca.unChnAttr.stCoverExChn = {0, {0, 1300, 2592, 220}, 0x000000, 0};
  MPP_CHN_S vi{HI_ID_VI, 0, 0};
  ASSERT_EQ(0, HI_MPI_RGN_AttachToChn(10, &vi, &ca));
  snap(&rgb);
  const uint8_t* g = &rgb[(size_t(116) * 320 + 232) * 3];
  EXPECT_GT(g[1], 180);
  EXPECT_LT(g[0], 90);
  const uint8_t* b = &rgb[(size_t(235) * 320 + 160) * 3];
  EXPECT_LT(b[0] + b[1] + b[2], 90);
  // Display attributes are read only where the region is attached.
  RGN_CHN_ATTR_S got{};
  EXPECT_EQ(0, HI_MPI_RGN_GetDisplayAttr(1, &venc3, &got));
  MPP_CHN_S venc0{HI_ID_VENC, 0, 0};
  EXPECT_EQ(HI_DEF_ERR(HI_ID_RGN, EN_ERR_UNEXIST), HI_MPI_RGN_GetDisplayAttr(1, &venc0, &got));
  ASSERT_EQ(0, HI_MPI_RGN_DetachFromChn(1, &venc3));
  ASSERT_EQ(0, HI_MPI_RGN_DetachFromChn(10, &vi));
  ASSERT_EQ(0, HI_MPI_RGN_Destroy(1));
  ASSERT_EQ(0, HI_MPI_RGN_Destroy(10));
}

TEST_F(MppTest, NoFramesWhileTheSensorIsUnpoweredOrTheChainStalls) {
  StartInput(30.0f);
  EnableVpss(0, 176, 120);
  StartH264(0, 0, 176, 120, 30, 30, 256);
  MppFrame f;
  ASSERT_TRUE(ReadFrame(0, &f));
  MPP_SIM_PowerSensor(false);
  DrainStopped(0);
  uint64_t n = MPP_SIM_InputFrameCount();
  EXPECT_FALSE(ReadFrame(0, &f, 2000));
  EXPECT_EQ(n, MPP_SIM_InputFrameCount());
  MPP_SIM_PowerSensor(true);
  EXPECT_TRUE(ReadFrame(0, &f));
  MPP_SIM_StallEncoders(true);
  DrainStopped(0);
  EXPECT_FALSE(ReadFrame(0, &f, 2000));
  MPP_SIM_StallEncoders(false);
  EXPECT_TRUE(ReadFrame(0, &f));
  EXPECT_GT(MPP_SIM_GetReleaseCount(0), 2u);
}

TEST_F(MppTest, BadInputGivesPlatformCodes) {
  EXPECT_EQ(static_cast<HI_S32>(0xA0088008), HI_DEF_ERR(HI_ID_VENC, EN_ERR_NOT_SUPPORT));
  StartInput(30.0f);
  EnableVpss(0, 320, 240);
  StartH264(0, 0, 320, 240, 30, 30, 512);
  MPP_CHN_S vpss0{HI_ID_VPSS, 0, 0}, vpss1{HI_ID_VPSS, 0, 1}, venc0{HI_ID_VENC, 0, 0}, venc5{HI_ID_VENC, 0, 5};
  MPP_CHN_S vi{HI_ID_VI, 0, 0}, grp0{HI_ID_VPSS, 0, 0};
  const HI_S32 kSysBusy = HI_DEF_ERR(HI_ID_SYS, EN_ERR_BUSY), kSysUnexist = HI_DEF_ERR(HI_ID_SYS, EN_ERR_UNEXIST);
  const HI_S32 kSysParam = HI_DEF_ERR(HI_ID_SYS, EN_ERR_ILLEGAL_PARAM);
  const HI_S32 kVencChn = HI_DEF_ERR(HI_ID_VENC, EN_ERR_INVALID_CHNID), kVencParam = HI_DEF_ERR(HI_ID_VENC, EN_ERR_ILLEGAL_PARAM);
  const HI_S32 kVpssParam = HI_DEF_ERR(HI_ID_VPSS, EN_ERR_ILLEGAL_PARAM);
  EXPECT_EQ(static_cast<HI_S32>(0xA0078003), kVpssParam);

  // Binding.
  EXPECT_EQ(kSysBusy, HI_MPI_SYS_Bind(&vpss1, &venc0));     // the encoder already has a source
  EXPECT_EQ(kSysBusy, HI_MPI_SYS_Bind(&vi, &grp0));         // the input is bound already
  EXPECT_EQ(kSysUnexist, HI_MPI_SYS_UnBind(&vpss0, &venc5));
  EXPECT_EQ(kSysUnexist, HI_MPI_SYS_UnBind(&vpss1, &venc0));  // bound, but to another source
  EXPECT_EQ(kSysParam, HI_MPI_SYS_Bind(&venc0, &vpss0));    // no such direction

  // Channel numbers.
  VENC_CHN_STAT_S stat{};
  VENC_CHN_ATTR_S a{};
  for (HI_S32 chn : {-1, 16, 100}) {
    EXPECT_EQ(kVencChn, HI_MPI_VENC_Query(chn, &stat)) << chn;
    EXPECT_EQ(kVencChn, HI_MPI_VENC_GetFd(chn)) << chn;
  }
  EXPECT_EQ(HI_DEF_ERR(HI_ID_VENC, EN_ERR_UNEXIST), HI_MPI_VENC_RequestIDR(7, HI_TRUE));
  EXPECT_EQ(HI_DEF_ERR(HI_ID_VPSS, EN_ERR_INVALID_CHNID), HI_MPI_VPSS_EnableChn(0, 5));
  EXPECT_EQ(HI_DEF_ERR(HI_ID_VPSS, EN_ERR_INVALID_DEVID), HI_MPI_VPSS_EnableChn(1, 0));

  // Attributes out of range.
  ASSERT_EQ(0, HI_MPI_VENC_GetChnAttr(0, &a));
  struct {
    const char* what;
    void (*change)(VENC_CHN_ATTR_S*);
  } bad[] = {
      {"bit rate 0", [](VENC_CHN_ATTR_S* x) { x->stRcAttr.stAttrH264Cbr.u32BitRate = 0; }},
      {"fluctuation 6", [](VENC_CHN_ATTR_S* x) { x->stRcAttr.stAttrH264Cbr.u32FluctuateLevel = 6; }},
      {"target above source", [](VENC_CHN_ATTR_S* x) { x->stRcAttr.stAttrH264Cbr.fr32DstFrmRate = 60; }},
      {"gop 0", [](VENC_CHN_ATTR_S* x) { x->stRcAttr.stAttrH264Cbr.u32Gop = 0; }},
      {"picture above maximum", [](VENC_CHN_ATTR_S* x) { x->stVeAttr.stAttrH264e.u32PicWidth = 640; }},
      {"VBR min above max", [](VENC_CHN_ATTR_S* x) {
         x->stRcAttr.enRcMode = VENC_RC_MODE_H264VBR;
         x->stRcAttr.stAttrH264Vbr.u32MaxQp = 20;
         x->stRcAttr.stAttrH264Vbr.u32MinQp = 30;
       }},
  };
  for (const auto& b : bad) {
    VENC_CHN_ATTR_S x = a;
    b.change(&x);
    EXPECT_EQ(kVencParam, HI_MPI_VENC_SetChnAttr(0, &x)) << b.what;
    EXPECT_EQ(kVencParam, HI_MPI_VENC_CreateChn(4, &x)) << b.what;
  }
  EXPECT_EQ(HI_DEF_ERR(HI_ID_VENC, EN_ERR_EXIST), HI_MPI_VENC_CreateChn(0, &a));
  VENC_PARAM_H264_DBLK_S dblk{0, 7, 0};
  EXPECT_EQ(kVencParam, HI_MPI_VENC_SetH264Dblk(0, &dblk));
  VENC_PARAM_JPEG_S jp{};
  EXPECT_EQ(HI_DEF_ERR(HI_ID_VENC, EN_ERR_NOT_SUPPORT), HI_MPI_VENC_GetJpegParam(0, &jp));

  // Crops outside the input or on odd coordinates.
  VPSS_CROP_INFO_S crops[] = {
      {HI_TRUE, 1, {2000, 0, 1000, 1520}}, {HI_TRUE, 1, {0, 1000, 2592, 600}},
      {HI_TRUE, 1, {1, 0, 1000, 1000}},    {HI_TRUE, 1, {-2, 0, 100, 100}},
  };
  for (const auto& c : crops) EXPECT_EQ(kVpssParam, HI_MPI_VPSS_SetChnCrop(0, 0, &c));
  VPSS_CROP_INFO_S ok{HI_TRUE, 1, {26, 16, 2540, 1490}};
  EXPECT_EQ(0, HI_MPI_VPSS_SetChnCrop(0, 0, &ok));

  // Streams: nothing to release twice, an empty channel does not block.
  ASSERT_EQ(0, HI_MPI_VENC_StopRecvPic(0));
  DrainStopped(0);
  VENC_PACK_S pack[6];
  VENC_STREAM_S s{};
  s.pstPack = pack;
  s.u32PackCount = 6;
  EXPECT_EQ(HI_DEF_ERR(HI_ID_VENC, EN_ERR_BUF_EMPTY), HI_MPI_VENC_GetStream(0, &s, 0));
  s.u32Seq = 12345;
  EXPECT_EQ(kVencParam, HI_MPI_VENC_ReleaseStream(0, &s));
  EXPECT_EQ(HI_DEF_ERR(HI_ID_VENC, EN_ERR_NULL_PTR), HI_MPI_VENC_GetStream(0, nullptr, 0));

  // The stored settings read back.
  VENC_PARAM_H264_DBLK_S d2{2, -3, 4}, back{};
  ASSERT_EQ(0, HI_MPI_VENC_SetH264Dblk(0, &d2));
  ASSERT_EQ(0, HI_MPI_VENC_GetH264Dblk(0, &back));
  EXPECT_EQ(0, std::memcmp(&d2, &back, sizeof d2));
  VENC_RC_PARAM_S rc{};
  ASSERT_EQ(0, HI_MPI_VENC_GetRcParam(0, &rc));
  rc.u32ThrdI[11] = 200;
  rc.stParamH264Cbr.s32QualityLevel = 3;
  ASSERT_EQ(0, HI_MPI_VENC_SetRcParam(0, &rc));
  VENC_RC_PARAM_S rc2{};
  ASSERT_EQ(0, HI_MPI_VENC_GetRcParam(0, &rc2));
  EXPECT_EQ(200u, rc2.u32ThrdI[11]);
  EXPECT_EQ(3, rc2.stParamH264Cbr.s32QualityLevel);

  ASSERT_EQ(0, HI_MPI_SYS_UnBind(&vpss0, &venc0));
  ASSERT_EQ(0, HI_MPI_VENC_DestroyChn(0));
  EXPECT_EQ(HI_DEF_ERR(HI_ID_VENC, EN_ERR_UNEXIST), HI_MPI_VENC_DestroyChn(0));
}

TEST_F(MppTest, PictureSizesAndBufferBlocks) {
  struct {
    HI_U32 code, w, h;
  } sizes[] = {{0, 176, 120}, {12, 854, 480}, {16, 1280, 720}, {17, 1920, 1080}, {19, 2592, 1520}, {22, 2560, 1440}};
  for (const auto& s : sizes) {
    SIZE_S got{};
    ASSERT_EQ(0, SAMPLE_COMM_SYS_GetPicSize(1, s.code, &got)) << s.code;
    EXPECT_EQ(s.w, got.u32Width);
    EXPECT_EQ(s.h, got.u32Height);
  }
  SIZE_S none{};
  for (HI_U32 code : {3u, 21u, 23u}) EXPECT_NE(0, SAMPLE_COMM_SYS_GetPicSize(1, code, &none)) << code;
  // 2592 x 1520 aligned to 64: 2624 x 1536 x 3 / 2.
  EXPECT_EQ(2624u * 1536u * 3u / 2u, SAMPLE_COMM_SYS_CalcPicVbBlkSize(1, 19, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 64));
  HI_U32 mode = 9;
  EXPECT_EQ(0, HI_MPI_SYS_GetViVpssMode(&mode));
  EXPECT_EQ(0u, mode);
}

}  // namespace

namespace {

std::atomic<int> g_pathSets{0}, g_registers{0}, g_intTimes{0}, g_gains{0}, g_regLists{0};
HI_S32 CountPathSet(const char* dir) {
  g_pathSets++;
  return std::strcmp(dir, "configs/") == 0 ? 0 : -1;
}
HI_U32 CountRegList(ISP_SNS_REGS_INFO_S*) {
  g_regLists++;
  return 0;
}
HI_VOID CountIntTime(HI_U32) { g_intTimes++; }
HI_VOID CountGains(HI_U32, HI_U32) { g_gains++; }
HI_S32 RegisterSensor() {
  g_registers++;
  ISP_SENSOR_REGISTER_S isp{};
  isp.stSnsExp.pfn_cmos_get_sns_reg_info = CountRegList;
  AE_SENSOR_REGISTER_S ae{};
  ae.stSnsExp.pfn_cmos_inttime_update = CountIntTime;
  ae.stSnsExp.pfn_cmos_gains_update = CountGains;
  ALG_LIB_S lib{0, "hisi_ae_lib"};
  HI_S32 r = HI_MPI_ISP_SensorRegCallBack(0, 4689, &isp);
  return r != 0 ? r : HI_MPI_AE_SensorRegCallBack(0, &lib, 4689, &ae);
}

TEST_F(MppTest, IspCallsTheSensorEachFrameAndReportsTheScene) {
  SAMPLE_SENSOR_ENTRY_S entry{CountPathSet, RegisterSensor, nullptr};
  SAMPLE_COMM_ISP_SetSensorEntry(&entry);
  StartInput(30.0f);
  EXPECT_EQ(1, g_pathSets.load());
  EXPECT_EQ(1, g_registers.load());
  EXPECT_TRUE(WaitUntil([] { return g_intTimes >= 5 && g_regLists >= 5; }, 60)) << "five frames";
  // Each frame updates the exposure time and then the gains: a reading
  // between two equal exposure counts, with no frame begun meanwhile,
  // finds the gains updated as often.
  EXPECT_TRUE(WaitUntil([] {
    const int times = g_intTimes, gains = g_gains;
    return times == g_intTimes && gains == times;
  }, 60, 1));
  SAMPLE_COMM_ISP_SetSensorEntry(nullptr);
  // Without a driver the exposure information follows the scene alone.
  ASSERT_EQ(0, HI_MPI_ISP_SensorUnRegCallBack(0, 4689));

  ISP_EXP_INFO_S bright{}, dark{};
  ASSERT_EQ(0, HI_MPI_ISP_QueryExposureInfo(0, &bright));
  EXPECT_EQ(100u, bright.u32ISO);  // unity gains at ISO 100
  MPP_SIM_SetScene(MPP_SIM_FLAT, 20);
  ASSERT_EQ(0, HI_MPI_ISP_QueryExposureInfo(0, &dark));
  EXPECT_GT(dark.u32AGain, bright.u32AGain);
  ISP_STATISTICS_S stat{};
  ASSERT_EQ(0, HI_MPI_ISP_GetStatistics(0, &stat));
  EXPECT_EQ(65535u, stat.stAEStat.au16ZoneMemoryHist5[7][8][0]);  // a dark zone fills the first bin
  ISP_DRC_ATTR_S drc{};
  ASSERT_EQ(0, HI_MPI_ISP_GetDRCAttr(0, &drc));
  drc.bEnable = HI_TRUE;
  drc.enOpType = 1;
  drc.stManual.u32Strength = 128;
  ASSERT_EQ(0, HI_MPI_ISP_SetDRCAttr(0, &drc));
  ISP_DRC_ATTR_S back{};
  ASSERT_EQ(0, HI_MPI_ISP_GetDRCAttr(0, &back));
  EXPECT_EQ(128u, back.stManual.u32Strength);
  drc.stManual.u32Strength = 300;
  EXPECT_EQ(HI_DEF_ERR(HI_ID_ISP, EN_ERR_ILLEGAL_PARAM), HI_MPI_ISP_SetDRCAttr(0, &drc));
  EXPECT_EQ(HI_DEF_ERR(HI_ID_ISP, EN_ERR_INVALID_DEVID), HI_MPI_ISP_GetDRCAttr(1, &drc));
}

}  // namespace

namespace {

TEST_F(MppTest, BoardStateFilesReachARunningInput) {
  StartInput(30.0f);
  ASSERT_EQ(0, MPP_SIM_WriteSceneFile(MPP_SIM_CHECKER, 40));
  ASSERT_EQ(0, MPP_SIM_WriteMicFile("tone 500"));
  EXPECT_TRUE(WaitUntil([] { return MPP_SIM_GetBrightness() == 40; }, 60, 50)) << MPP_SIM_GetBrightness();
  EXPECT_EQ(-1, MPP_SIM_WriteSceneFile(7, 40));
  EXPECT_EQ(-1, MPP_SIM_WriteSceneFile(0, 256));
  EXPECT_EQ(-1, MPP_SIM_PatternByName("stripes"));
}

}  // namespace

namespace {
// The recorder keeps SPS and PPS in a fixed 20-byte room of its file header,
// so the encoder writes compact parameter sets (no VUI) that decoders still
// read: checks a key frame's, written to `file` for ffprobe.
void ExpectCompactKeyFrame(const std::vector<uint8_t>& b, const std::string& file, int width, int height) {
  // Units between start codes.
  std::vector<std::vector<uint8_t>> units;
  for (size_t i = 0; i + 3 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      units.emplace_back();
      i += 2;
    } else if (!units.empty()) {
      units.back().push_back(b[i]);
    }
  }
  ASSERT_GE(units.size(), 2u);
  while (!units[0].empty() && units[0].back() == 0) units[0].pop_back();  // next start code's zero
  while (!units[1].empty() && units[1].back() == 0) units[1].pop_back();
  EXPECT_EQ(7, units[0][0] & 0x1F);
  EXPECT_EQ(8, units[1][0] & 0x1F);
  EXPECT_LE(units[0].size(), 16u);
  EXPECT_LE(units[0].size() + units[1].size(), 20u);
  WriteBytes(file, b);
  const std::string out = Probe("-f h264 -show_entries stream=width,height -of default=nw=1 " + file);
  EXPECT_NE(std::string::npos, out.find("width=" + std::to_string(width) + "\n")) << out;
  EXPECT_NE(std::string::npos, out.find("height=" + std::to_string(height) + "\n")) << out;
}
}  // namespace

TEST_F(MppTest, KeyFramesCarryCompactParameterSets) {
  StartInput(30.0f);
  EnableVpss(0, 1920, 1080);
  StartH264(0, 0, 1920, 1080, 30, 30, 4096);
  MppFrame f;
  ASSERT_TRUE(ReadFrame(0, &f, 5000));
  ASSERT_EQ(H264E_NALU_SPS, f.nalTypes.front());
  ExpectCompactKeyFrame(f.bytes, TempFile("key.h264"), 1920, 1080);
}

// A board set to the small picture renders and encodes H.264 at a quarter of
// each side (its parameter sets still fit the recorder's room); JPEG
// pictures keep the size they are set to.
TEST_F(MppTest, SmallPictureBoardQuartersH264AndKeepsJpegSizes) {
  ASSERT_EQ(0, MPP_SIM_WritePictureFile(true));
  StartInput(30.0f);
  EnableVpss(0, 1920, 1080);
  StartH264(0, 0, 1920, 1080, 30, 30, 4096);
  EnableVpss(2, 320, 240);
  StartJpeg(3, 2, 160, 96);
  MppFrame f;
  ASSERT_TRUE(ReadFrame(0, &f, 5000));
  ASSERT_EQ(H264E_NALU_SPS, f.nalTypes.front());
  ExpectCompactKeyFrame(f.bytes, TempFile("key.h264"), 480, 270);
  VENC_RECV_PIC_PARAM_S one{1};
  ASSERT_EQ(0, HI_MPI_VENC_StartRecvPicEx(3, &one));
  ASSERT_TRUE(ReadFrame(3, &f));
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(DecodeJpeg(f.bytes, &w, &h, &rgb));
  EXPECT_EQ(160, w);
  EXPECT_EQ(96, h);
  ASSERT_EQ(0, HI_MPI_VENC_StopRecvPic(3));
}
