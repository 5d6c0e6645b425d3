/*
 * Builds the simulated video chain for the media tests and reads its encoded output. Pictures flow
 * from the sensor through video input and VPSS group 0 to an encoder channel, and ReadFrame copies
 * each result out. A test calls StartInput first, then EnableVpss for a channel, then StartH264 or
 * StartJpeg to attach an encoder to it. TearDown shuts the system down and checks that nothing
 * stayed bound or open.
 */
#include "mpp_fixture.h"

#include <poll.h>

#include <cstdio>
#include <fstream>

// The stream closes on return, so an outside tool can read the whole file straight away.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Scene and stall are simulator settings, set anew here so that no test inherits them from the one
// before.
void MppTest::SetUp() {
  BoardTest::SetUp();
  MPP_SIM_SetScene(MPP_SIM_BARS, 128);
  MPP_SIM_StallEncoders(false);
}

// The counts are read after the system exit and before the board goes away; what is still left
// then fails the test.
void MppTest::TearDown() {
  SAMPLE_COMM_SYS_Exit();
  MPP_SIM_COUNTS n = MPP_SIM_GetCounts();
  EXPECT_EQ(0u, n.binds);
  EXPECT_EQ(0u, n.vencChns);
  EXPECT_EQ(0u, n.regions);
  BoardTest::TearDown();
}

// Builds the chain from its base upwards: memory pools, sensor power, frame rate, video input,
// VPSS group, and last the link between the two. The rate is read, changed and written back before
// the input starts, which keeps the other image settings.
void MppTest::StartInput(float fps) {
  VB_CONF_S vb{};
  vb.u32MaxPoolCnt = 128;
  vb.astCommPool[0] = {SAMPLE_COMM_SYS_CalcPicVbBlkSize(1, 19, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 64), 12};
  ASSERT_EQ(0, SAMPLE_COMM_SYS_Init(&vb));
  MPP_SIM_PowerSensor(true);
  ISP_PUB_ATTR_S pub{};
  ASSERT_EQ(0, HI_MPI_ISP_GetPubAttr(0, &pub));
  pub.f32FrameRate = fps;
  ASSERT_EQ(0, HI_MPI_ISP_SetPubAttr(0, &pub));
  SAMPLE_VI_CONFIG_S vi{22, 2, 0, 0, 0};
  ASSERT_EQ(0, SAMPLE_COMM_VI_StartVi(&vi));
  VPSS_GRP_ATTR_S grp{2592, 1520, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 0, 0, 1, 0, 1};
  ASSERT_EQ(0, SAMPLE_COMM_VPSS_StartGroup(0, &grp));
  ASSERT_EQ(0, SAMPLE_COMM_VI_BindVpss(0));
}

void MppTest::EnableVpss(int chn, uint32_t w, uint32_t h) {
  VPSS_CHN_ATTR_S attr{};
  // -1 on both sides means no frame rate control: each source picture passes.
  attr.s32SrcFrameRate = attr.s32DstFrameRate = -1;
  VPSS_CHN_MODE_S mode{1, w, h, 0, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 0};
  ASSERT_EQ(0, SAMPLE_COMM_VPSS_EnableChn(0, chn, &attr, &mode, nullptr));
}

void MppTest::StartH264(int vencChn, int vpssChn, uint32_t w, uint32_t h, uint32_t fps, uint32_t gop,
                        uint32_t kbps) {
  VENC_CHN_ATTR_S a{};
  a.stVeAttr.enType = PT_H264;
  // The stream buffer is two bytes a pixel, so 1280 x 720 gives 1843200 bytes.
  a.stVeAttr.stAttrH264e = {w, h, w * h * 2, 0, HI_TRUE, w, h, 0, 1};
  a.stRcAttr.enRcMode = VENC_RC_MODE_H264CBR;
  a.stRcAttr.stAttrH264Cbr = {gop, 1, fps, fps, kbps, 0};
  ASSERT_EQ(0, HI_MPI_VENC_CreateChn(vencChn, &a));
  MPP_CHN_S src{HI_ID_VPSS, 0, vpssChn}, dst{HI_ID_VENC, 0, vencChn};
  // The source is bound before receiving starts, so the encoder has its input from the first
  // picture on.
  ASSERT_EQ(0, HI_MPI_SYS_Bind(&src, &dst));
  ASSERT_EQ(0, HI_MPI_VENC_StartRecvPic(vencChn));
}

// Unlike StartH264 this does not start receiving; the caller decides when pictures are taken.
void MppTest::StartJpeg(int vencChn, int vpssChn, uint32_t w, uint32_t h) {
  VENC_CHN_ATTR_S a{};
  a.stVeAttr.enType = PT_JPEG;
  a.stVeAttr.stAttrJpeg = {w, h, w * h * 2, HI_TRUE, w, h, HI_FALSE};
  ASSERT_EQ(0, HI_MPI_VENC_CreateChn(vencChn, &a));
  MPP_CHN_S src{HI_ID_VPSS, 0, vpssChn}, dst{HI_ID_VENC, 0, vencChn};
  ASSERT_EQ(0, HI_MPI_SYS_Bind(&src, &dst));
}

// Waits for output, asks how many packs it has, and makes room for that many before fetching.
// False covers a bad channel, a timeout and any failed call. It is also false when only the
// release fails, although the frame is filled by then.
bool MppTest::ReadFrame(int vencChn, MppFrame* frame, int timeoutMs) {
  int fd = HI_MPI_VENC_GetFd(vencChn);
  if (fd < 0) return false;
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  VENC_CHN_STAT_S stat{};
  if (HI_MPI_VENC_Query(vencChn, &stat) != 0 || stat.u32CurPacks == 0) return false;
  std::vector<VENC_PACK_S> packs(stat.u32CurPacks);
  VENC_STREAM_S stream{};
  stream.pstPack = packs.data();
  stream.u32PackCount = stat.u32CurPacks;
  if (HI_MPI_VENC_GetStream(vencChn, &stream, -1) != 0) return false;
  frame->bytes.clear();
  frame->nalTypes.clear();
  for (uint32_t i = 0; i < stream.u32PackCount; ++i) {
    const VENC_PACK_S& k = stream.pstPack[i];
    // u32Len counts from the start of the pack, including the offset: offset 4 and length 100 give
    // 96 bytes. The bytes are copied because the release gives the buffer back.
    frame->bytes.insert(frame->bytes.end(), k.pu8Addr + k.u32Offset, k.pu8Addr + k.u32Len);
    frame->nalTypes.push_back(k.DataType.enH264EType);
  }
  frame->refType = stream.stH264Info.enRefType;
  frame->pts = stream.u32PackCount > 0 ? stream.pstPack[0].u64PTS : 0;
  return HI_MPI_VENC_ReleaseStream(vencChn, &stream) == 0;
}

// Ends at the first read that brings nothing within a second. The limit of 100 keeps a channel
// that is still encoding from holding the test for ever.
void MppTest::DrainStopped(int vencChn) {
  MppFrame f;
  for (int i = 0; i < 100 && ReadFrame(vencChn, &f, 1000); ++i) {
  }
}

// Returns what the command printed and drops its exit status, so callers judge by the text. Error
// output is included only if the command redirects it.
std::string RunTool(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string MppTest::TempFile(const std::string& name) const { return root_ + "/" + name; }
