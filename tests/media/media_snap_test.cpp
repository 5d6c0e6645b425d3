// Snapshots: the event picture with its EXIF header (golden bytes, exiftool
// and ffprobe), the refusals and their prompts, the app snapshot's message
// to the web task, the preview pictures, and a picture that never comes.
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include "media/media_snap.h"
#include "media_fixture.h"
#include "platform/mpp/mpp_sim.h"
#include "runtime/bsp_msg.h"

namespace {

using mediatest::Consumer;
using mediatest::Sh;

// The 390-byte header as its table lays it out; the two date-time texts
// (bytes 146..164 and 166..184) are masked with '?'.
const char* const kGoldenHeader =
    "ffd8ffe000104a46494600010100000100010000ffe101704578696600004d4d002a000000080004010f000200000010"
    "0000005401100002000000100000006488250004000000010000009c87690004000000010000003a0002900300020000"
    "0014000000749004000200000014000000884e656c6f20546563686e6f6c6f6779005a6f6c7661205461726e32000000"
    "00003f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f003f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f3f00000900000001"
    "00000004020200000001000200000002aa00000000020005000000030000010e0003000200000002aa00000000040005"
    "000000030000012600070005000000030000013e0009000200000002aa000000001200020000000700000156001d0002"
    "0000000b0000015d00000000aaaaaaaa00000001aaaaaaaa00000001aaaaaaaa000186a0aaaaaaaa00000001aaaaaaaa"
    "00000001aaaaaaaa000186a0aaaaaaaa00000001aaaaaaaa00000001aaaaaaaa000003e85747532d383400aaaaaaaaaa"
    "aaaaaaaaaa00";

// Gives two lower-case digits per byte, so byte i of the data starts at character 2 * i of the
// text.
std::string Hex(const u8* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Whether the card is usable, as SnapDisk reports it. Tests change it between calls to take the
// card away or put it back.
u32 g_disk = 1;
u32 SnapDisk() { return g_disk; }

std::vector<std::string> g_written;
// Stands in for the card writer and owns the node it is given, so it frees it. Each call is kept
// as name, resource type and the first two bytes of the data, joined by colons.
u32 Writer(MEM_S_FRAME_NODE* node, u32, const char* name, u32) {
  g_written.push_back(std::string(name) + ":" + std::to_string(node->enResType) + ":" +
                      std::string(reinterpret_cast<char*>(node->pData), 2));
  MEM_FreeMem(node);
  return 0;
}

class MediaSnapTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    g_disk = 1;
    g_written.clear();
    // The peers are set after the base SetUp because that one resets them.
    MEDIA_Peers().pfGetDiskUseable = SnapDisk;
    MEDIA_Peers().pfWriteFileToSdCard = Writer;
    MEDIA_Peers().pfSnapInit = media_snap_Init;
    MEM_SwitchPath(MEM_PATH_ENC2SD, 1);
  }
  void TearDown() override {
    // Each test queue is deleted before the saved id goes back, as the table holds the only copy
    // of the test queue's id.
    for (const auto& s : saved_) {
      q_delete(m_ulQueueIDs[s.first]);
      m_ulQueueIDs[s.first] = s.second;
    }
    g_MediaInfo.ulProcessMode = 0;
    MediaTest::TearDown();
  }
  // Catches what is sent to queue q.
  void CatchQueue(u32 q) {
    saved_[q] = m_ulQueueIDs[q];
    ASSERT_EQ(0u, q_create("TEST", 100, 0, &m_ulQueueIDs[q]));
  }
  // Prompt ids requested since the last call.
  std::vector<long> Prompts() {
    std::vector<long> ids;
    BSP_S_MSG msg{};
    while (ReceiveMessage(BSP_QUEUE_VIDC, BSP_MSG_NOWAIT, 0, &msg) == 0)
      if (msg.usMsgID == 3003) ids.push_back(static_cast<long>(msg.slParam1));
    return ids;
  }
  std::map<u32, u32> saved_;  // queue index -> its id before the test
};

TEST_F(MediaSnapTest, EventPictureCarriesTheExifHeaderThatOutsideToolsRead) {
  CatchQueue(BSP_QUEUE_VIDC);
  Consumer sd(MEM_DEV_SD);
  StartMedia();
  // Taken before the snapshot, so that the time in the picture cannot be earlier.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(0, media_Snap(1, 1));
  ASSERT_TRUE(sd.WaitFrames(DEV_RES_JPEG, 1, 5000));
  mediatest::Frame pic;
  for (auto& f : sd.Take())
    if (f.type == DEV_RES_JPEG) pic = f;
  // The margin of 100 bytes makes sure that picture data follows the header and that the reads
  // below stay inside the buffer.
  ASSERT_GT(pic.bytes.size(), MEDIA_EXIF_LEN + 100);
  std::string header = Hex(pic.bytes.data(), MEDIA_EXIF_LEN);
  std::string golden = kGoldenHeader;
  for (size_t i : {146u, 166u}) {
    // A date-time text has 19 characters, or 38 hex digits, and byte 146 starts at digit 292. Both
    // sides are blanked alike, so only the clock's value is left out of the comparison.
    golden.replace(2 * i, 38, std::string(38, ' '));
    header.replace(2 * i, 38, std::string(38, ' '));
  }
  EXPECT_EQ(golden, header);
  EXPECT_EQ(0xFF, pic.bytes[MEDIA_EXIF_LEN]) << "the encoder's segments follow the header";
  EXPECT_EQ((std::vector<long>{3}), Prompts()) << "the shutter sound";

  const std::string file = tmp_ + "/event.jpg";
  {
    // The inner block closes the file, so its data is written out before the tools open it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pic.bytes.data()), pic.bytes.size());
  }
  // With three -s options exiftool prints bare values, one per line in the order asked, so make,
  // model and date open the output.
  const std::string tags = Sh("exiftool -s -s -s -Make -Model -DateTimeOriginal -CreateDate -GPSMapDatum " + file);
  // The picture's time lies between before and now; either minute may show if a minute turned.
  const std::time_t after = std::time(nullptr);
  // The text stops at the minute, and the caller wants it at position 0 of the output, so the
  // seconds are not checked.
  auto minute = [](std::time_t t) {
    char when[32];
    std::strftime(when, sizeof when, "%Y:%m:%d %H:%M", std::gmtime(&t));  // the process runs in UTC
    return "Nelo Technology\nZolva Tarn2\n" + std::string(when);
  };
  EXPECT_TRUE(tags.find(minute(before)) == 0 || tags.find(minute(after)) == 0) << tags;
  EXPECT_NE(std::string::npos, tags.find("WGS-84")) << tags;
  EXPECT_EQ("mjpeg,2592,1520\n",
            Sh("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + file));
}

TEST_F(MediaSnapTest, RefusedEventsPlayTheirPromptAndTheAppSnapshotGoesToTheWebTask) {
  CatchQueue(BSP_QUEUE_VIDC);
  CatchQueue(BSP_QUEUE_WEB);
  StartMedia();
  struct Case {
    u32 disk, mode, event;
    i32 ret;
    std::vector<long> prompts;
  } cases[] = {
      {0, 2, 0, -1, {10}},  // collision without a card
      {1, 3, 1, -1, {9}},   // download mode
      {1, 1, 6, -1, {9}},   // playback mode
      {1, 2, 16, -1, {}},   // no such event
  };
  // Card state and mode are set anew for each case, and Prompts() empties the queue, so no case
  // sees a prompt left by the one before. An unknown event is refused without any prompt.
  for (const Case& c : cases) {
    g_disk = c.disk;
    g_MediaInfo.ulProcessMode = c.mode;
    EXPECT_EQ(c.ret, media_Snap(c.event, 0)) << c.event;
    EXPECT_EQ(c.prompts, Prompts()) << c.event;
  }
  // The app's own snapshot is taken without a card and handed to the web task.
  g_disk = 0;
  g_MediaInfo.ulProcessMode = 2;
  u32 freeBefore = 0, freeAfter = 0;
  // Counted before the snapshot, so that the node handed to the web task shows up as exactly one
  // missing.
  MEM_GetFreeNodeNum(12, &freeBefore);
  EXPECT_EQ(0, media_Snap(3, 0));
  EXPECT_EQ((std::vector<long>{3}), Prompts());
  BSP_S_MSG msg{};
  ASSERT_EQ(0u, ReceiveMessage(BSP_QUEUE_WEB, BSP_MSG_NOWAIT, 0, &msg));
  EXPECT_EQ(4101, msg.usMsgID);
  EXPECT_EQ(3, msg.usSubMsgID);
  EXPECT_EQ(12u, msg.ulSrcQueueIdx);
  // The message carries the node's address as a plain word in slParam1, so it has to be turned
  // back into a pointer.
  auto* node = BSP_WordToPtr<MEM_S_FRAME_NODE>(static_cast<UPTR>(msg.slParam1));
  ASSERT_NE(nullptr, node);
  EXPECT_EQ(DEV_RES_JPEG, node->enResType);
  EXPECT_EQ(3u, node->ulEventId);
  // Byte 30 is where the TIFF part begins: 2 bytes of start marker, 18 of JFIF segment, 4 of EXIF
  // marker and length, and 6 of "Exif" with its two zeros.
  EXPECT_EQ(0x4D, node->pData[30]) << "the header's \"MM\"";
  MEM_GetFreeNodeNum(12, &freeAfter);
  EXPECT_EQ(freeBefore - 1, freeAfter) << "the web task owns the node";
  // The test has taken the web task's place as receiver, so it must free the node itself; the
  // count then returns to where it was.
  MEM_FreeMem(node);  // as the web task releases it (nobody took a reference)
  MEM_GetFreeNodeNum(12, &freeAfter);
  EXPECT_EQ(freeBefore, freeAfter);
}

TEST_F(MediaSnapTest, PreviewPicturesGoToAFileOrToTheCardWriter) {
  StartMedia();
  Sh("mkdir -p " + Path("/tmp/prev"));
  EXPECT_EQ(0, media_QuickSnap("prev"));
  const std::string file = Sh("ls " + Path("/tmp/prev") + "/*.jpg | head -1");
  ASSERT_FALSE(file.empty());
  // The shell output ends in a newline, which is cut off so that the name can be passed on to
  // ffprobe.
  EXPECT_EQ("mjpeg,160,96\n", Sh("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                 file.substr(0, file.size() - 1)));
  EXPECT_EQ(-1, media_QuickSnap(nullptr));

  const std::string name32(32, 'n'), name33(33, 'n');
  // 32 characters is the longest name accepted. The refused 33 goes first, so that the list of
  // written files shows whether it got through.
  EXPECT_EQ(-1, media_PreviewSnap(name33.c_str()));
  EXPECT_EQ(0, media_PreviewSnap(name32.c_str()));
  // A single entry proves that neither the refused name nor the quick snapshot, which went to a
  // file, reached the card writer.
  EXPECT_EQ((std::vector<std::string>{name32 + ":4:\xFF\xD8"}), g_written);
  g_disk = 0;
  EXPECT_EQ(-1, media_PreviewSnap("p"));
  // The quick snapshot needs a usable card too, although its picture goes to /tmp.
  EXPECT_EQ(-1, media_QuickSnap("prev"));
}

TEST_F(MediaSnapTest, APictureThatNeverComesFailsAndLeavesTheChannelUnbound) {
  CatchQueue(BSP_QUEUE_VIDC);
  StartMedia();
  // Taken after the start-up, so it holds the pipeline's own bindings and none of a snapshot.
  const u32 binds = MPP_SIM_GetCounts().binds;
  MPP_SIM_StallEncoders(true);
  i32 ret = 0;
  const std::string printed = StdoutOf([&] { ret = media_Snap(1, 0); });
  // The stall is lifted as soon as the call returns, so the encoders run again before the checks
  // and the shutdown.
  MPP_SIM_StallEncoders(false);
  EXPECT_EQ(-1, ret) << "a snapshot that was not taken is not reported as taken";
  EXPECT_NE(std::string::npos, printed.find("[media_Snap]-")) << printed;
  EXPECT_NE(std::string::npos, printed.find("snap time out!")) << printed;
  // An equal count means that whatever the snapshot bound was unbound again on the failing path as
  // well.
  EXPECT_EQ(binds, MPP_SIM_GetCounts().binds);
  EXPECT_TRUE(Prompts().empty()) << "no shutter sound";
}

}  // namespace
